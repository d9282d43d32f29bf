// A greedy descent before the exact search: one dive that pairs each chosen
// vertex with the partner that keeps the bound highest. On isomorphic and
// near-isomorphic pairs the right partner keeps every class balanced, so the
// dive finds the whole mapping and the exact search starts with it. Where one
// dive goes wrong early, restarts with random near-equal choices find larger
// mappings, and the exact search prunes against the best of them.
#pragma once

#include "search/host_split.h"
#include "util/stop.h"

namespace mcis::search {

// Raises best to the dive's mapping when that is larger. Then up to
// `restarts` dives with random choices among near-equal ones, each keeping
// its mapping when it is larger still; they stop early once a mapping covers
// the smaller graph. At most `max_partners` partners are weighed per step
// (fewer on large graphs, so that a step costs about what it costs at 254
// vertices), and everything, the colour refinement included, ends when
// `stop` is requested. Even then best holds at least one pair when the root
// has any. Returns the search steps taken.
unsigned long long greedy_descent(const host_inputs& in, const group_list& root, host_best& best,
                                  unsigned max_partners, const util::stop_condition& stop, unsigned restarts);

} // namespace mcis::search
