// A greedy descent before the exact search: one dive that pairs each chosen
// vertex with the partner that keeps the bound highest. On isomorphic and
// near-isomorphic pairs the right partner keeps every class balanced, so the
// dive finds the whole mapping and the exact search starts with it. Where one
// dive goes wrong early, restarts with random near-equal choices find larger
// mappings, and the exact search prunes against the best of them.
#pragma once

#include <memory>
#include <random>
#include <vector>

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
unsigned long long greedy_descent(const host_inputs& in, const group_list& root, host_best& best, unsigned max_partners,
                                  const util::stop_condition& stop, unsigned restarts);

// Dives that start from the best mapping known instead of the root, beside
// the exact search on large pairs: a random share of the mapping's pairs is
// dropped, the rest are taken again from the root, and a noisy dive
// completes the node (a large-neighbourhood search). Mappings as large as
// the one varied become the next one varied, and the share dropped grows
// while no larger one is found. It proves nothing; it raises what a stopped
// run reports, and the size the exact search prunes against. A step that a
// stop cuts short is taken up again by the next call: on pairs of thousands
// of vertices one step is longer than the slices it is given.
class neighbourhood_search {
  public:
    neighbourhood_search(const host_inputs& in, const group_list& root, unsigned max_partners);
    // Varies best (pairs in the search's ids) until `stop`; raises best and
    // returns true when a larger mapping was found.
    bool improve(host_best& best, const util::stop_condition& stop);
    unsigned long long steps() const { return steps_; }
    ~neighbourhood_search();

  private:
    struct step; // the step under way
    const host_inputs in_;
    group_list root_;
    unsigned partners_;
    std::mt19937 noise_;
    std::vector<unsigned> current_; // the mapping varied, two ids a pair
    unsigned long long stalled_ = 0, steps_ = 0;
    std::unique_ptr<step> step_;
};

} // namespace mcis::search
