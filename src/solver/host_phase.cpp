// The host's phase: the root, or the groups to resume, checked; the greedy
// dives; the symmetry pass; the cut into groups for the device.
#include <algorithm>

#include "search/greedy.h"
#include "search/group_check.h"
#include "search/group_format.h"
#include "search/symmetry.h"
#include "solver/run.h"

namespace mcis::solver_layer {

namespace {

using tuning::host_split_seconds;
using tuning::symmetry_seconds;

} // namespace

// Groups as the opaque byte strings callers keep and hand back.
void append_as_strings(const search::group_list& groups, std::vector<std::string>& out)
{
    for (size_t i = 0; i < groups.size(); i++)
        out.emplace_back(reinterpret_cast<const char*>(groups.at(i)), groups.length(i));
}

// Groups from elsewhere are checked before any is searched: their ranges
// and lengths (valid_group), then that each is a stack of this pair's search
// (group_of_pair, linear in the graphs' vertices times the group's runs and
// level). All are added, or none: a damaged one throws, and a stop ends the
// checks and returns false, adding nothing (the run hands nothing back, so
// that its caller keeps every group it gave).
bool add_checked(const search_problem& p, const std::vector<std::string>& groups, search::group_list& to, bool directed,
                 const util::stop_condition& stop)
{
    const relation_matrices m = p.matrices->view();
    const uchar* k0 = p.key0.data();
    const uchar* k1 = p.key1.data();
    const bool wide = p.matrices->wide;
    const bool connected = p.tactics.connected;
    search::group_list checked;
    for (const std::string& g : groups) {
        if (stop.requested())
            return false;
        checked.add(reinterpret_cast<const uchar*>(g.data()), g.size()); // aligned for the ids
        const uchar* group = checked.at(checked.size() - 1);
        const bool ok = wide ? valid_group<uint16_t>(group, g.size(), p.g0.n, p.g1.n)
                                   && search::group_of_pair<uint16_t>(group, m, k0, k1, directed, connected)
                             : valid_group<uchar>(group, g.size(), p.g0.n, p.g1.n)
                                   && search::group_of_pair<uchar>(group, m, k0, k1, directed, connected);
        if (!ok)
            throw input_error("a group to resume is not one of this pair's: it was made for other graphs, "
                              "rules or library version, or it was damaged on the way.");
    }
    to.take_all(checked);
    return true;
}

// The groups the host should cut the root into before the device starts.
size_t groups_wanted(const device_layer::backend& dev, const run_request& req)
{
    return req.switches.gpu_schedule_arena ? 4 * req.switches.gpu_schedule_batch
           : req.part.split_root           ? req.part.split_root
           : req.part.hand_back_after > 0  ? 1
                                           : dev.groups_wanted();
}

// The host's half of the work: the root (or the groups to resume), the
// greedy dives, the symmetry pass and the cut into groups for the device,
// each within its own budget and the run's stop condition. Leaves in
// `pending` the whole of the tree still to search, the devices' order.
void host_phase(const search_problem& p, const run_request& req, size_t wanted, const util::stop_condition& stop,
                search::group_list& pending, search::host_best& best, statistics& stats)
{
    const options& opts = req.opts;
    const search::host_inputs in = p.inputs();
    const util::instant host_start = util::now();
    if (req.part.resume) {
        // Stopped while checking: the root stands for the groups. The run
        // searches nothing and hands nothing back, and no node's bound
        // exceeds the root's.
        if (!add_checked(p, req.part.start_groups, pending, opts.rules.directed, stop) && !p.root.empty())
            pending.add(p.root.at(0), p.root.length(0));
    } else {
        if (!p.root.empty())
            pending.add(p.root.at(0), p.root.length(0));
        if (opts.measures.greedy_start) {
            search::host_best dived;
            stats.host_nodes += search::greedy_descent(in, pending, dived, greedy_partners, stop.within(greedy_seconds),
                                                       opts.measures.greedy_restarts ? greedy_restarts : 0);
            if (p.admits(dived.size, dived.pairs.data())) {
                best.size = dived.size;
                best.pairs = std::move(dived.pairs);
            }
        }
        // A stopped run reports at least one pair where any pair is possible.
        search::take_first_pair(in, pending, best);
        // The symmetries of bond graphs need not be the molecules' (they
        // may swap three bonds on one atom with a ring), nor need a graph's
        // symmetries keep its stereocentres' handedness, so no branch is
        // skipped by them there.
        if (opts.measures.symmetry && !p.matrices->molecule_rules()) {
            const search_counts host =
                search::expand_by_symmetry(in, pending, symmetry_groups, stop, symmetry_seconds, best);
            stats.host_nodes += host.steps;
            stats.branches += host.branches;
        }
        if (wanted > 1) {
            const search_counts host = search::expand_groups(in, pending, wanted, stop, host_split_seconds, best);
            stats.host_nodes += host.steps;
            stats.branches += host.branches;
        }
        // Devices take the last group first: the host's first groups, the
        // leftmost branches of the depth-first order, go last.
        search::group_list reversed;
        for (size_t i = pending.size(); i-- > 0;)
            reversed.add(pending.at(i), pending.length(i));
        pending = std::move(reversed);
    }
    stats.host_seconds = util::seconds_since(host_start);
}

} // namespace mcis::solver_layer
