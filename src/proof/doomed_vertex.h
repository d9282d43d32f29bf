// The neighbour-count filter in the form a proof follows: a look at the
// children of a node close to failing. The filter of the search
// (count_filter.h) drops a vertex of a class's smaller side whose every pair
// loses too much of the bound; what it estimates is exactly the bound of
// that pair's child, which split_step's children sum to. Here that bound is
// computed per pair, and a vertex of a class's smaller side (either side of
// a class whose sides are equal) all of whose pairs have children that
// cannot beat the best is doomed. The logged search branches on it first:
// each pair's child is then cut by its own bound, an ordinary logged cut,
// and the node goes on without the vertex, its bound one lower, as under
// the filter. Only the order of the branching changes, never what a step
// derives.
//
// Invariant: child_sum(x, y) equals the sum of record_bound over the
// records that split_step makes for the pair (x, y) (one per relation code
// present on both sides of a record, x and y out of their own), so a pair
// named doomed is cut at its child.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "search/count_filter.h"
#include "search/range_layout.h"

namespace mcis::proof {

template <class Id>
class doomed_vertex {
  public:
    // The vertex to branch on first at the node of the top run, which
    // starts at domains[start] at `level` and has no taken record: of the
    // doomed ones, one with the fewest partners (the fewest cuts to log).
    // False when none is doomed, or the node is not within the filter's
    // slack of failing. `right` tells the side of the vertex. Classes of
    // more than the filter's tested side are not looked at: a doomed
    // vertex there costs more cuts than the lower bound saves.
    bool find(const range_state<Id>& s, unsigned start, unsigned level, unsigned run_bound, unsigned best,
              const relation_matrices& m, unsigned* vertex, bool* right)
    {
        if (level + run_bound <= best || level + run_bound > best + COUNT_FILTER_SLACK)
            return false;
        // A child (level + 1 pairs) beats the best only with this many more.
        const unsigned need = best - level;
        unsigned fewest = ~0u;
        for (unsigned i = start; i < s.domain_count; i++) {
            const bidomain<Id>& c = s.domains[i];
            const unsigned l = c.left_count, r = c.right_count;
            if (l > COUNT_FILTER_TESTED_SIDE || r > COUNT_FILTER_TESTED_SIDE)
                continue;
            for (int side = 0; side < 2; side++) {
                const bool on_right = side == 1;
                if (on_right ? r > l : l > r)
                    continue; // the larger side: leaving its vertex out does not lower the bound
                const Id* own = on_right ? s.right_vtx + c.right_start : s.left_vtx + c.left_start;
                const Id* other = on_right ? s.left_vtx + c.left_start : s.right_vtx + c.right_start;
                const unsigned own_count = on_right ? r : l, other_count = on_right ? l : r;
                for (unsigned a = 0; a < own_count; a++) {
                    bool doomed = true;
                    for (unsigned b = 0; b < other_count && doomed; b++) {
                        const unsigned x = on_right ? other[b] : own[a], y = on_right ? own[a] : other[b];
                        doomed = child_sum(s, start, m, x, y, need) < need;
                    }
                    if (doomed && other_count < fewest) {
                        fewest = other_count;
                        *vertex = own[a];
                        *right = on_right;
                        if (fewest <= 1)
                            return true;
                    }
                }
            }
        }
        return fewest != ~0u;
    }

    // The pairs the children of (x, y) may add, counted up to `enough`.
    unsigned child_sum(const range_state<Id>& s, unsigned start, const relation_matrices& m, unsigned x, unsigned y,
                       unsigned enough)
    {
        unsigned sum = 0;
        for (unsigned i = start; i < s.domain_count && sum < enough; i++) {
            const bidomain<Id>& c = s.domains[i];
            touched_.clear();
            for (unsigned j = 0; j < c.left_count; j++) {
                const unsigned u = s.left_vtx[c.left_start + j];
                if (u != x)
                    count(relation_code(m, false, x, u), 0);
            }
            for (unsigned j = 0; j < c.right_count; j++) {
                const unsigned w = s.right_vtx[c.right_start + j];
                if (w != y)
                    count(relation_code(m, true, y, w), 1);
            }
            for (uchar code : touched_) {
                sum += std::min(counts_[code][0], counts_[code][1]);
                counts_[code] = {0, 0};
            }
        }
        return sum;
    }

  private:
    void count(uchar code, int side)
    {
        if (counts_[code][0] == 0 && counts_[code][1] == 0)
            touched_.push_back(code);
        counts_[code][side]++;
    }

    std::array<std::array<unsigned, 2>, 256> counts_{};
    std::vector<uchar> touched_;
};

} // namespace mcis::proof
