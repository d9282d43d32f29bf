// Whether a well-formed group (valid_group) is a node of this pair's search,
// checked before a group from elsewhere (another process, another machine)
// is searched. A damaged group that passed the range checks could otherwise
// search a wrong tree, and lose the optimum without a word.
//
// A stack of the search satisfies, and this checks:
//   - the vertex arrays are permutations of each graph's vertices;
//   - the mapping is a solution of the problem (incumbent.h): one-to-one,
//     paired vertices share their key, every two pairs share their
//     relations (both directions), and with `connected` its pairs induce a
//     connected graph;
//   - each run's records (of level l) have disjoint vertex ranges, hold no
//     vertex of the first l pairs, and each is a class: its vertices on both
//     sides share one key and one relation to each of those pairs, and its
//     adjacency flag says whether any of those relations is an edge;
//   - a run below the top is branching on pair l of the mapping: its top
//     record is taken, with that pair's vertex fixed and its partner the
//     last one tried.
// Host code only; the cost is linear in the graphs' vertices times the
// group's runs and level. `directed`: the relation matrices need not be
// symmetric.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/group_format.h"
#include "search/incumbent.h"
#include "search/split.h"

namespace mcis::search {

template <class Id>
bool group_of_pair(const uchar* src, const relation_matrices& g, const uchar* key0, const uchar* key1, bool directed,
                   bool connected = false)
{
    const unsigned n0 = g.n0, n1 = g.n1;
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[GROUP_RECORDS], level = f[GROUP_LEVEL];
    const Id* records = f + GROUP_HEADER_FIELDS;
    const Id* map0 = records + RECORD_FIELDS * count;
    const Id* map1 = map0 + level;
    const Id* left = map1 + level;
    const Id* right = left + n0;

    // Permutations, and where each vertex is mapped (its pair's index + 1).
    std::vector<char> seen0(n0, 0), seen1(n1, 0);
    std::vector<unsigned> mapped0(n0, 0), mapped1(n1, 0);
    for (unsigned i = 0; i < n0; i++)
        if (seen0[left[i]]++)
            return false;
    for (unsigned i = 0; i < n1; i++)
        if (seen1[right[i]]++)
            return false;

    if (!is_solution(g, key0, key1, connected, level, [&](unsigned i, unsigned& v, unsigned& w) {
            v = map0[i];
            w = map1[i];
        }))
        return false;
    for (unsigned i = 0; i < level; i++)
        mapped0[map0[i]] = mapped1[map1[i]] = i + 1;

    // Each vertex's class after the first `refined` pairs, one numbering for
    // both graphs (g1's vertex w at n0 + w): the same class is the same key
    // and the same relations to each of those pairs. Refined a pair at a time
    // as the runs rise: the vertices unrelated to the pair keep their class,
    // and those related to it (a row scan; a column too for directed pairs)
    // move to a class of their old class and relations. A stack of D runs
    // then costs D scans, not D² / 2 tests of every vertex.
    std::vector<uint64_t> cls(n0 + n1);     // fresh numbers for up to level * (n0 + n1) classes
    std::vector<char> adjacent(n0 + n1, 0); // related to any of those pairs
    for (unsigned v = 0; v < n0; v++)
        cls[v] = key0[v];
    for (unsigned w = 0; w < n1; w++)
        cls[n0 + w] = key1[w];
    uint64_t next_class = 256;
    std::unordered_map<uint64_t, uint64_t> split; // (old class, relations) -> new class
    unsigned refined = 0;
    std::vector<std::pair<unsigned, unsigned>> related; // (vertex, relations)
    auto refine = [&](unsigned i) {
        related.clear();
        auto scan = [&](bool right, unsigned n, unsigned u, unsigned offset) {
            for (unsigned x = 0; x < n; x++) {
                const unsigned row = relation_code(g, right, u, x);
                const unsigned out = directed ? relation_code(g, right, x, u) : row;
                if (out != 0 || row != 0)
                    related.emplace_back(offset + x, out << 8 | row);
            }
        };
        scan(false, n0, map0[i], 0);
        scan(true, n1, map1[i], n0);
        split.clear();
        for (const auto& [x, code] : related) {
            const auto [it, fresh] = split.try_emplace(cls[x] << 16 | code, next_class);
            next_class += fresh ? 1 : 0;
            cls[x] = it->second;
            adjacent[x] = 1;
        }
    };

    std::vector<char> used0(n0, 0), used1(n1, 0); // positions that a record of the run holds
    for (unsigned r = 0; r < count;) {
        const unsigned run_level = records[RECORD_FIELDS * r + RECORD_LEVEL];
        unsigned end = r;
        while (end < count && records[RECORD_FIELDS * end + RECORD_LEVEL] == run_level)
            end++;
        while (refined < run_level)
            refine(refined++);
        std::fill(used0.begin(), used0.end(), 0);
        std::fill(used1.begin(), used1.end(), 0);
        if (run_level < level) {
            const bidomain<Id> top = stored_record(records + RECORD_FIELDS * (end - 1));
            if (!is_taken(top))
                return false; // not branching
            const bool right_side = (top.flags & DOMAIN_BRANCH_RIGHT) != 0;
            const unsigned fixed =
                right_side ? right[top.right_start + top.right_count] : left[top.left_start + top.left_count];
            if (fixed != (right_side ? map1 : map0)[run_level]
                || top.last_partner != (right_side ? map0 : map1)[run_level])
                return false;
        }
        for (; r < end; r++) {
            const bidomain<Id> b = stored_record(records + RECORD_FIELDS * r);
            const unsigned left_start = b.left_start, right_start = b.right_start;
            const unsigned left_end = left_start + b.left_count + (is_taken(b) ? 1u : 0u);
            const unsigned right_end = right_start + b.right_total;
            if (left_end == left_start || right_end == right_start)
                continue; // exhausted: the search pops it, and it holds nothing
            // The record is a class, on both sides, and its flag is its class's.
            const uint64_t first = cls[left[left_start]];
            if (adjacent[left[left_start]] != ((b.flags & DOMAIN_ADJACENT) != 0))
                return false;
            // Mapped at the run's level or deeper is the branch under way.
            for (unsigned i = left_start; i < left_end; i++) {
                const unsigned v = left[i];
                if (used0[i]++ || (mapped0[v] && mapped0[v] <= run_level) || cls[v] != first)
                    return false;
            }
            for (unsigned i = right_start; i < right_end; i++) {
                const unsigned w = right[i];
                if (used1[i]++ || (mapped1[w] && mapped1[w] <= run_level) || cls[n0 + w] != first)
                    return false;
            }
        }
    }
    return true;
}

} // namespace mcis::search
