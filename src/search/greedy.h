// A greedy descent before the exact search: one dive that pairs each chosen
// vertex with the partner that keeps the bound highest. On isomorphic and
// near-isomorphic pairs the right partner keeps every class balanced, so the
// dive finds the whole mapping and the exact search starts with it.
#pragma once

#include "search/host_split.h"

namespace mcis::search {

// Raises best to the dive's mapping when that is larger. At most
// `max_partners` partners are weighed per step, and the dive stops after
// `max_seconds`. Returns the search steps taken.
unsigned long long greedy_descent(const host_inputs& in, const group_list& root, host_best& best,
                                  unsigned max_partners, double max_seconds);

} // namespace mcis::search
