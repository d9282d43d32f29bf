// mcis: the protocol for running one pair's search in parts, across
// threads, processes or machines (mcis.dask drives it; other drivers may
// too), for solver::solve(g0, g1, opts, part).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mcis {

// The protocol for running one pair across processes or machines (mcis.dask
// drives it; other drivers may too). A run may hand back the part of its
// search tree it has not searched, as groups (opaque byte strings, valid for
// the same pair, rules and library version), and a later run, on any
// machine, resumes from them. Together the runs search the whole tree
// exactly once. A default handoff is a whole solve.
struct handoff {
    // Resume these groups (an earlier result's untried_groups) instead of
    // starting from the root; with resume and no groups there is nothing to do.
    bool resume = false;
    std::vector<std::string> start_groups;
    // A mapping of this size is known elsewhere: prune against it from the
    // start. The result then holds only the mapping this run found.
    int known_size = 0;
    // After this many seconds (in a resumed run, of its search: its setup is
    // not counted, so that it always searches) the run stops searching and
    // hands its untried groups back in result::untried_groups (complete stays false while
    // any are left); 0: no hand-back. On the CPU the workers search as in
    // any run until then; with a step_budget they hand back at every
    // budget as a GPU does, and the run ends between two launches.
    double hand_back_after = 0;
    // Search steps a device thread spends on a group before it hands back
    // its untried branches; 0 chooses the backend's default.
    unsigned step_budget = 0;
    // Cut the root into at least this many groups on the host (for at most
    // 50 ms) before searching: pieces of work to hand out, as with a hand-back
    // straight away. 0: as many as the device wants.
    size_t split_root = 0;
    // Polled about every 100 ms while the run searches: the largest size
    // known elsewhere by now (0: none), which the workers then prune against.
    std::function<int()> poll_known_size;
    // Work wanted elsewhere, polled with it: how many groups machines that
    // ran out of work could take now (0: none). The run then gives up to
    // that many of its untried groups, the largest first, to give_away,
    // and keeps searching the rest; those groups are no longer this run's
    // (complete then speaks of the rest of the tree).
    std::function<unsigned()> poll_give_away;
    std::function<void(const std::vector<std::string>&)> give_away;
    // Work from elsewhere, asked for when the run's threads go idle for
    // want of work and when its groups run out: more groups of this pair
    // (as start_groups) to search in this run, or none for now. The run is
    // complete when it has searched all of them too.
    std::function<std::vector<std::string>()> take_groups;
};

} // namespace mcis
