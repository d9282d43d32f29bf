#include "search/host_split.h"

#include "search/count_filter.h"
#include "search/edge_count.h"
#include "search/group_format.h"
#include "search/range_layout.h"
#include "search/search_step.h"
#include "search/reach_filter.h"
#include "search/ring_rule.h"
#include "search/pair_rules.h"
#include "search/symmetry_pruning.h"
#include "util/clock.h"

#include <algorithm>

namespace mcis::search {
namespace {

template <class Id>
void write_root(const host_inputs& in, group_list& out)
{
    const unsigned n0 = in.matrices.n0, n1 = in.matrices.n1;
    std::vector<Id> left_vtx(n0 + 1), right_vtx(n1 + 1);
    for (unsigned i = 0; i < n0; i++)
        left_vtx[i] = static_cast<Id>(i);
    for (unsigned i = 0; i < n1; i++)
        right_vtx[i] = static_cast<Id>(i);
    // Vertices of one key lie together; keys found in one graph only pair nothing.
    std::vector<bidomain<Id>> roots(std::min(n0, n1) + 1);
    unsigned count = 0;
    sort_by_code(left_vtx.data(), 0, n0, in.key0);
    sort_by_code(right_vtx.data(), 0, n1, in.key1);
    unsigned i = 0, j = 0;
    while (i < n0 && j < n1) {
        const uchar cl = in.key0[left_vtx[i]], cr = in.key1[right_vtx[j]];
        unsigned a = 1, b = 1;
        while (i + a < n0 && in.key0[left_vtx[i + a]] == cl)
            a++;
        while (j + b < n1 && in.key1[right_vtx[j + b]] == cr)
            b++;
        if (cl == cr)
            add_bidomain(roots.data(), &count, i, j, a, b, 0, 0);
        if (cl <= cr)
            i += a;
        if (cr <= cl)
            j += b;
    }
    if (count == 0)
        return;
    std::vector<uchar> buffer(group_size<Id>(count, 0, n0, n1) + sizeof(Id));
    // Aligned for the ids: vector storage is suitably aligned for any scalar.
    unsigned n =
        write_group<Id>(buffer.data(), roots.data(), count, nullptr, left_vtx.data(), n0, right_vtx.data(), n1);
    out.add(buffer.data(), n);
}

template <class Id>
void first_pair(const relation_matrices& m, const uchar* root, host_best& best)
{
    std::vector<bidomain<Id>> run(std::min(m.n0, m.n1) + 2);
    std::vector<Id> pairs(2), left(m.n0 + 1), right(m.n1 + 1);
    unsigned count = 0;
    read_group<Id>(root, run.data(), &count, reinterpret_cast<Id(*)[2]>(pairs.data()), left.data(), m.n0, right.data(),
                   m.n1);
    // A pair of one class; with whole rings, of a bond in no ring (one ring
    // bond alone is a ring cut open).
    for (unsigned k = 0; k < count; k++)
        for (unsigned i = 0; i < run[k].left_count && run[k].right_count > 0; i++) {
            const unsigned v = left[run[k].left_start + i];
            if (m.rings0 && m.rings0[v])
                continue;
            best.size = 1;
            best.pairs = {v, right[run[k].right_start]};
            return;
        }
}

// The buffers of one node's search on the host.
template <class Id>
struct host_node {
    std::vector<bidomain<Id>> stack;
    std::vector<Id> current, left_vtx, right_vtx;
    std::vector<uchar> buffer;

    explicit host_node(const relation_matrices& m)
        // One run and the children of one level below it.
        : stack(2 * std::min(m.n0, m.n1) + 2), current(2 * (std::min(m.n0, m.n1) + 1)), left_vtx(m.n0 + 1),
          right_vtx(m.n1 + 1), buffer(largest_group_size<Id>(m.n0, m.n1))
    {
    }
    Id (*pairs())[2] { return reinterpret_cast<Id(*)[2]>(current.data()); }
};

// The count filter, the reach (connected mode) and the edge count on a node
// the host has just made, as the workers apply them to the nodes they make
// (masks of W words): the group is rewritten in place when a filter removes
// vertices. Returns false when
// either cuts the node.
template <unsigned W>
bool filter_group_masks(const relation_matrices& m, const search_tactics& tactics, uchar* group, unsigned* length,
                        unsigned best_size)
{
    const unsigned records = group[GROUP_RECORDS], level = group[GROUP_LEVEL];
    std::vector<mask_domain<W>> run(records);
    std::vector<uchar> current(2 * (level + 1));
    uchar(*pairs)[2] = reinterpret_cast<uchar(*)[2]>(current.data());
    unsigned count = 0;
    read_group_masks(group, run.data(), &count, pairs, m.n0, m.n1);
    unsigned kept = count, sum = run_bound(run.data(), 0, count);
    const unsigned before = sum;
    if (tactics.count_filter && !filter_node<W>(run.data(), &kept, &sum, level, best_size, m.rows0, m.rows1))
        return false;
    if (tactics.connected && tactics.reach
        && !reach_filter<W>(run.data(), &kept, &sum, level, best_size, m.rows0, m.rows1))
        return false;
    if (tactics.edge_count && !edge_count_filter<W>(run.data(), kept, sum, level, best_size, m.rows0, m.rows1))
        return false;
    if (kept != count || sum != before)
        *length = write_group_masks(group, run.data(), kept, pairs, m.n0, m.n1);
    return true;
}

template <class Id>
bool filter_new_group(const host_inputs& in, uchar* group, unsigned* length, unsigned best_size)
{
    const relation_matrices& m = in.matrices;
    if constexpr (sizeof(Id) != 1) {
        return true;
    } else {
        if (!(in.tactics.count_filter || in.tactics.edge_count) || m.rows0 == nullptr)
            return true;
        switch (m.mask_words) {
        case 1: return filter_group_masks<1>(m, in.tactics, group, length, best_size);
        case 2: return filter_group_masks<2>(m, in.tactics, group, length, best_size);
        case 4: return filter_group_masks<4>(m, in.tactics, group, length, best_size);
        default: return true;
        }
    }
}

// Runs the search of one group down to one level below it, writing every node
// reached there as a group, and in `open` whether to expand it further. With
// pruning, branches that are images of others under the graphs'
// automorphisms are skipped, and a group is open when symmetry pruned the
// take it came from or holds much of what is left free; without, every group is.
// Sets `stopped` and returns early when `stop` is requested (the run's stop,
// or the give-up condition of a group whose own expansion outlasts the
// pass), or when the groups it wrote pass host_groups_bytes: one node of a
// large graph may have a child for every pair of vertices. What it wrote to
// `out` and `open` is then the caller's to drop.
template <class Id>
search_counts expand_one(const host_inputs& in, const uchar* group, group_list& out, host_best& best,
                         host_node<Id>& node, orbit_pruning* pruning, std::vector<char>& open,
                         const util::stop_condition& stop, bool& stopped)
{
    const relation_matrices& m = in.matrices;
    range_state<Id> s{
        node.stack.data(),    0, static_cast<unsigned>(node.stack.size()), node.pairs(), node.left_vtx.data(),
        node.right_vtx.data()};
    load_group(&s, group, m);
    const unsigned target = reinterpret_cast<const Id*>(group)[1] + 1u;
    search_counts counts{0, 0};
    const size_t written_before = out.used_bytes();
    while (s.domain_count > 0) {
        // Each step with pruning may call nauty: look at the clock before each.
        if (((pruning || counts.steps % 64 == 0) && stop.requested())
            || out.used_bytes() - written_before > host_groups_bytes) {
            stopped = true;
            return counts;
        }
        counts.steps++;
        if (pop_if_done(&s, best.floor(), in.tactics))
            continue;
        const unsigned level = s.domains[s.domain_count - 1].level;
        if (level == target) {
            const unsigned start = top_run_start(s.domains, s.domain_count);
            unsigned n = write_run(node.buffer.data(), &s, start, s.domain_count - start, m);
            if (filter_new_group<Id>(in, node.buffer.data(), &n, best.floor())) {
                out.add(node.buffer.data(), n);
                open.push_back(!pruning || pruning->prunes_take || pruning->widespread);
            }
            s.domain_count = start;
            continue;
        }
        bool branched;
        if (pruning) {
            orbit_branching<Id> hooks{*pruning, m};
            branched = branch_on_top(&s, level, in.tactics, hooks);
        } else {
            branched = branch_on_top(&s, level, in.tactics);
        }
        if (!branched)
            continue;
        counts.branches++;
        if (m.pair_rules && !pair_keeps_rules(m, s.current, level))
            continue; // the pair breaks a molecule's rule: a branch with no node
        if (level + 1 > best.floor() && rings_whole(m, s.current, level + 1)) {
            best.size = level + 1;
            best.pairs.resize(2 * best.size);
            for (unsigned i = 0; i <= level; i++) {
                best.pairs[2 * i] = s.current[i][0];
                best.pairs[2 * i + 1] = s.current[i][1];
            }
        }
        split_step(&s, level, best.floor(), m, in.tactics);
    }
    return counts;
}

// Replaces the groups by the nodes one level deeper, level after level,
// while there are fewer than `max_groups` and some group is open, for at most
// `max_seconds` (looked at between groups), and until `stop` is requested
// (looked at every step: the group in hand then stays as it is, as do the
// groups not yet expanded). Without pruning every group is open. With it,
// only the groups whose nodes still have symmetry are, and a level stops at
// `max_groups` too: such levels are few groups but costly ones.
template <class Id>
search_counts expand_levels(const host_inputs& in, group_list& groups, size_t max_groups,
                            const util::stop_condition& stop, double max_seconds, host_best& best,
                            orbit_pruning* pruning)
{
    bool stopped = false;
    const util::instant budget = util::after(util::now(), max_seconds);
    const auto out_of_time = [&] { return stopped || stop.requested() || util::now() > budget; };
    // A group whose own expansion takes the pass's whole time again is left whole.
    const util::stop_condition give_up = stop.by(util::after(budget, max_seconds));
    host_node<Id> node(in.matrices);
    search_counts counts{0, 0};
    std::vector<char> open(groups.size(), 1);
    while (!groups.empty() && groups.size() < max_groups && std::find(open.begin(), open.end(), 1) != open.end()) {
        group_list deeper;
        std::vector<char> deeper_open;
        size_t i = 0;
        for (; i < groups.size() && !out_of_time() && !(pruning && deeper.size() >= max_groups)
               && deeper.used_bytes() < host_groups_bytes;
             i++) {
            if (!open[i]) {
                deeper.add(groups.at(i), groups.length(i));
                deeper_open.push_back(0);
                continue;
            }
            const size_t written = deeper.size();
            const search_counts one =
                expand_one(in, groups.at(i), deeper, best, node, pruning, deeper_open, give_up, stopped);
            counts.steps += one.steps;
            counts.branches += one.branches;
            if (stopped) { // the group stays whole
                deeper.truncate(written);
                deeper_open.resize(written);
                break;
            }
        }
        for (; i < groups.size(); i++) {
            deeper.add(groups.at(i), groups.length(i));
            deeper_open.push_back(0);
        }
        groups = std::move(deeper);
        open = std::move(deeper_open);
        if (out_of_time() || groups.used_bytes() >= host_groups_bytes)
            break;
    }
    return counts;
}

template <class Id>
search_counts expand_symmetric(const host_inputs& in, group_list& groups, size_t max_groups,
                               const util::stop_condition& stop, double max_seconds, host_best& best)
{
    if (stop.requested())
        return search_counts{0, 0};
    // A nauty call still running when the pass's time is up ends there: the
    // pass steps aside rather than outlast its share.
    const util::stop_condition calls = stop.within(max_seconds);
    graph_symmetry g0(in.matrices, false, in.key0, calls);
    graph_symmetry g1(in.matrices, true, in.key1, calls);
    if (!g0.has_symmetry() && !g1.has_symmetry())
        return search_counts{0, 0};
    orbit_pruning pruning;
    pruning.graphs[0] = &g0;
    pruning.graphs[1] = &g1;
    return expand_levels<Id>(in, groups, max_groups, stop, max_seconds, best, &pruning);
}

template <class Id>
unsigned bound_of_groups(const group_list& groups)
{
    unsigned most = 0;
    for (size_t i = 0; i < groups.size(); i++)
        most = std::max(most, group_bound<Id>(groups.at(i)));
    return most;
}

} // namespace

void write_root_group(const host_inputs& in, group_list& out)
{
    if (in.wide)
        write_root<uint16_t>(in, out);
    else
        write_root<uchar>(in, out);
}

void take_first_pair(const host_inputs& in, const group_list& root, host_best& best)
{
    if (best.size > 0 || root.empty())
        return;
    if (in.wide)
        first_pair<uint16_t>(in.matrices, root.at(0), best);
    else
        first_pair<uchar>(in.matrices, root.at(0), best);
}

search_counts expand_by_symmetry(const host_inputs& in, group_list& groups, size_t max_groups,
                                 const util::stop_condition& stop, double max_seconds, host_best& best)
{
    return in.wide ? expand_symmetric<uint16_t>(in, groups, max_groups, stop, max_seconds, best)
                   : expand_symmetric<uchar>(in, groups, max_groups, stop, max_seconds, best);
}

search_counts expand_groups(const host_inputs& in, group_list& groups, size_t wanted, const util::stop_condition& stop,
                            double max_seconds, host_best& best)
{
    return in.wide ? expand_levels<uint16_t>(in, groups, wanted, stop, max_seconds, best, nullptr)
                   : expand_levels<uchar>(in, groups, wanted, stop, max_seconds, best, nullptr);
}

unsigned groups_bound(const group_list& groups, bool wide)
{
    return wide ? bound_of_groups<uint16_t>(groups) : bound_of_groups<uchar>(groups);
}

} // namespace mcis::search
