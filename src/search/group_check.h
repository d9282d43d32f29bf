// Whether a well-formed group (valid_group) is a node of this pair's search,
// checked before a group from elsewhere (another process, another machine)
// is searched. A damaged group that passed the range checks could otherwise
// search a wrong tree, and lose the optimum without a word.
//
// A node of the search satisfies, and this checks:
//   - the vertex arrays are permutations of each graph's vertices;
//   - the mapping is one-to-one and a common induced mapping: paired
//     vertices share their key, and every two pairs share their relations
//     (both directions);
//   - the records' vertex ranges are disjoint, hold no mapped vertex, and
//     each record is a class: its vertices on both sides share one key and
//     one relation to each pair of the mapping, and its adjacency flag says
//     whether any of those relations is an edge.
// Host code only; the cost is linear in the group's vertices times its level.
#pragma once

#include <vector>

#include "search/group_format.h"
#include "search/split.h"

namespace mcis::search {

template <class Id>
bool group_of_pair(const uchar* src, const relation_matrices& g, const uchar* key0, const uchar* key1)
{
    const unsigned n0 = g.n0, n1 = g.n1;
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[0], level = f[1];
    const Id* records = f + GROUP_HEADER_FIELDS;
    const Id* map0 = records + RECORD_FIELDS * count;
    const Id* map1 = map0 + level;
    const Id* left = map1 + level;
    const Id* right = left + n0;
    auto rel0 = [&](unsigned v, unsigned u) { return g.mat0[static_cast<size_t>(v) * n0 + u]; };
    auto rel1 = [&](unsigned v, unsigned u) { return g.mat1[static_cast<size_t>(v) * n1 + u]; };

    // Permutations, and which positions hold mapped vertices.
    std::vector<char> seen0(n0, 0), seen1(n1, 0), mapped0(n0, 0), mapped1(n1, 0);
    for (unsigned i = 0; i < n0; i++)
        if (seen0[left[i]]++)
            return false;
    for (unsigned i = 0; i < n1; i++)
        if (seen1[right[i]]++)
            return false;

    for (unsigned i = 0; i < level; i++) {
        const unsigned a0 = map0[i], a1 = map1[i];
        if (mapped0[a0]++ || mapped1[a1]++ || key0[a0] != key1[a1])
            return false;
        for (unsigned j = 0; j < i; j++)
            if (rel0(a0, map0[j]) != rel1(a1, map1[j]) || rel0(map0[j], a0) != rel1(map1[j], a1))
                return false;
    }

    std::vector<char> used0(n0, 0), used1(n1, 0); // positions that a record holds
    for (unsigned r = 0; r < count; r++) {
        const Id* p = records + RECORD_FIELDS * r;
        const unsigned left_start = p[0], right_start = p[1], right_count = p[3], right_total = p[7];
        const unsigned left_end = left_start + p[2] + (right_count != right_total ? 1u : 0u);
        const unsigned right_end = right_start + right_total;
        if (left_end == left_start || right_end == right_start)
            continue; // exhausted: the search pops it, and it holds nothing
        // The record's class: one key, one relation to each pair, both sides.
        const unsigned first0 = left[left_start], first1 = right[right_start];
        bool adjacent = false;
        for (unsigned i = 0; i < level; i++)
            adjacent = adjacent || rel0(first0, map0[i]) != 0 || rel0(map0[i], first0) != 0;
        if (adjacent != ((p[4] & DOMAIN_ADJACENT) != 0))
            return false;
        auto same_class = [&](unsigned v, unsigned w) {
            if (key0[v] != key1[first1] || key1[w] != key0[first0])
                return false;
            for (unsigned i = 0; i < level; i++) {
                const unsigned u0 = map0[i], u1 = map1[i];
                if (rel0(v, u0) != rel0(first0, u0) || rel0(u0, v) != rel0(u0, first0) || rel1(w, u1) != rel0(first0, u0)
                    || rel1(u1, w) != rel0(u0, first0))
                    return false;
            }
            return true;
        };
        for (unsigned i = left_start; i < left_end; i++) {
            const unsigned v = left[i];
            if (used0[i]++ || mapped0[v] || !same_class(v, first1))
                return false;
        }
        for (unsigned i = right_start; i < right_end; i++) {
            const unsigned w = right[i];
            if (used1[i]++ || mapped1[w] || !same_class(first0, w))
                return false;
        }
    }
    return true;
}

} // namespace mcis::search
