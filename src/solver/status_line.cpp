// The one format of a run's status line, for every front end.
#include <cstdio>

#include "mcis/mcis.h"

namespace mcis {

std::string status_line(const run_status& now)
{
    const double rate = now.seconds > 0 ? static_cast<double>(now.nodes) / now.seconds : 0;
    const bool mega = rate >= 1e6, kilo = !mega && rate >= 1e3;
    char buf[160];
    snprintf(buf, sizeof buf, "mcis: %.1f s, size %d, upper bound %d, %.*f%s nodes/s", now.seconds, now.size,
             now.upper_bound,
             mega   ? 2
             : kilo ? 1
                    : 0,
             mega   ? rate / 1e6
             : kilo ? rate / 1e3
                    : rate,
             mega   ? " M"
             : kilo ? " k"
                    : "");
    return buf;
}

} // namespace mcis
