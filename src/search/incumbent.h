// Whether a mapping is a solution of the problem that the search solves,
// checked before the search may prune with it. Everything that proposes a
// mapping from outside the search's own branching (the dives and their
// restarts, the neighbourhood search, a resumed group's mapping) passes
// here: a mapping that breaks a rule and is taken as the best would prune
// with a size that is too high, and the search would then "prove" it.
//
// A solution, in the search's ids, satisfies:
//   - its ids are in range and one-to-one on both sides;
//   - paired vertices share their key (label, self-loop and its label);
//   - every two pairs share their relation codes, both ways (adjacency,
//     directions and edge labels, as the codes encode them);
//   - in connected mode, its pairs induce a connected graph (two vertices
//     are joined when they are related either way; by the rule above, g0's
//     side is connected exactly when g1's is);
//   - on bond graphs, every pair keeps the shape of the triangles it closes
//     with the pairs before it (triangle_rule.h), and with whole rings
//     each mapped ring bond lies on a cycle of the mapped bonds
//     (ring_rule.h);
//   - with matched chirality, every pair of centres keeps its handedness
//     (stereo_rule.h).
// Host code only. The cost is that of one pass over the pairs' rows:
// (pairs x row words) on adjacency rows, pairs squared on code matrices.
#pragma once

#include <array>
#include <vector>

#include "search/split.h"
#include "search/ring_rule.h"
#include "search/pair_rules.h"

namespace mcis::search {

// pair_at(i, v, w) sets pair i's vertices.
template <class PairAt>
bool is_solution(const relation_matrices& m, const uchar* key0, const uchar* key1, bool connected, unsigned size,
                 PairAt pair_at)
{
    if (size == 0)
        return true;
    std::vector<unsigned> v(size), w(size);
    // Each vertex's pair index + 1, 0 for unmapped.
    std::vector<unsigned> at0(m.n0, 0), at1(m.n1, 0);
    for (unsigned i = 0; i < size; i++) {
        pair_at(i, v[i], w[i]);
        if (v[i] >= m.n0 || w[i] >= m.n1 || at0[v[i]] || at1[w[i]] || key0[v[i]] != key1[w[i]])
            return false;
        at0[v[i]] = at1[w[i]] = i + 1;
    }
    // The pairs each pair is related to (by g0's side), for the connected rule.
    std::vector<std::vector<unsigned>> joined(connected ? size : 0);
    if (m.bits0 || m.starts0) {
        // Adjacency rows or lists, one code: each pair's mapped neighbours
        // on the left are the images of its mapped neighbours on the right,
        // and they are as many.
        for (unsigned i = 0; i < size; i++) {
            unsigned seen0 = 0, seen1 = 0;
            bool kept = true;
            for_each_neighbour(m, false, v[i], [&](unsigned u) {
                if (u >= m.n0 || !at0[u] || u == v[i])
                    return;
                seen0++;
                kept = kept && relation_code(m, true, w[i], w[at0[u] - 1]) != 0;
                if (connected)
                    joined[i].push_back(at0[u] - 1);
            });
            for_each_neighbour(m, true, w[i], [&](unsigned u) { seen1 += u < m.n1 && at1[u] && u != w[i] ? 1u : 0u; });
            if (!kept || seen0 != seen1)
                return false;
        }
    } else {
        for (unsigned i = 0; i < size; i++)
            for (unsigned j = 0; j < size; j++) {
                if (i == j)
                    continue;
                const uchar code = relation_code(m, false, v[i], v[j]);
                if (code != relation_code(m, true, w[i], w[j]))
                    return false;
                if (connected && (code != 0 || relation_code(m, false, v[j], v[i]) != 0))
                    joined[i].push_back(j);
            }
    }
    if (m.pair_rules) {
        struct pair_view {
            const std::vector<unsigned>& v;
            const std::vector<unsigned>& w;
            std::array<unsigned, 2> operator[](unsigned i) const { return {v[i], w[i]}; }
        } current{v, w};
        for (unsigned i = 1; i < size; i++)
            if (!pair_keeps_rules(m, current, i))
                return false;
        if (!rings_whole(m, current, size))
            return false;
    }
    if (!connected)
        return true;
    // Connected: a search from pair 0 reaches every pair.
    std::vector<char> reached(size, 0);
    std::vector<unsigned> todo{0};
    reached[0] = 1;
    unsigned count = 1;
    while (!todo.empty()) {
        const unsigned i = todo.back();
        todo.pop_back();
        for (const unsigned j : joined[i])
            if (!reached[j]) {
                reached[j] = 1;
                count++;
                todo.push_back(j);
            }
    }
    return count == size;
}

// The same for pairs stored two ids a pair (v0, w0, v1, w1, ...).
template <class Id>
bool is_solution(const relation_matrices& m, const uchar* key0, const uchar* key1, bool connected, unsigned size,
                 const Id* pairs)
{
    return is_solution(m, key0, key1, connected, size, [pairs](unsigned i, unsigned& v, unsigned& w) {
        v = pairs[2 * i];
        w = pairs[2 * i + 1];
    });
}

} // namespace mcis::search
