// A bound on each class from the edges inside its sides, for masks of W
// words (for multiway pairs "edge" reads "related at all", plane 0, which an
// induced mapping keeps too). A mapping pairs the vertices it takes from a
// class's two sides among themselves, and those vertices induce isomorphic
// graphs: the same number k from each side, holding the same number of
// edges. For one side of n vertices, d its vertices' degrees within the
// side and e = sum(d) / 2 its edges, keeping k and leaving out r = n - k
// vertices keeps
//   at least  e - (the r largest degrees)
//   at most   e - max(ceil(s / 2), s - r(r-1)/2), s the r smallest degrees
// edges (the edges lost are the degrees left out less the edges among
// them), and at most k(k-1)/2; the same counts on the side's complement
// bound it the other way. A class adds at most the largest k, up to its
// smaller side, at which the two sides' ranges meet. The sums of the smaller
// sides cannot see that the sides of a class differ in density; pairs of
// graphs of different densities lose much of their bound this way.
// Which pairs are tested is edge_count_pays.h's rule.
#pragma once

#include "search/masks.h"

// One side of a class: its size, its vertices' degrees within it, and on
// demand the sums of its smallest degrees (low[i], the i smallest).
struct side_degrees {
    int n, sum;
    bool sorted;
    uchar degree[MASK_VERTICES];
    unsigned short low[MASK_VERTICES + 1];

    template <unsigned W>
    MCIS_HD void count(const uint64_t* side, const uint64_t* rows)
    {
        n = 0;
        sum = 0;
        sorted = false;
        for (unsigned i = 0; i < W; i++)
            for (uint64_t vs = side[i]; vs; vs &= vs - 1) {
                const unsigned v = 64 * i + mask_first(vs);
                const uint64_t* row = rows + static_cast<size_t>(v) * W;
                unsigned d = 0;
                for (unsigned k = 0; k < W; k++)
                    d += mask_count(row[k] & side[k]);
                d -= (row[v / 64] >> (v % 64)) & 1u; // a loop is no edge
                degree[n++] = static_cast<uchar>(d);
                sum += static_cast<int>(d);
            }
    }

    // The sums of the r smallest and of the r largest degrees.
    MCIS_HD void extremes(int r, int* smallest, int* largest)
    {
        if (r == 0) {
            *smallest = *largest = 0;
            return;
        }
        if (!sorted) {
            unsigned short histogram[MASK_VERTICES];
            for (int d = 0; d < n; d++)
                histogram[d] = 0;
            for (int i = 0; i < n; i++)
                histogram[degree[i]]++;
            low[0] = 0;
            int at = 0;
            for (int d = 0; d < n; d++)
                for (unsigned c = histogram[d]; c > 0; c--, at++)
                    low[at + 1] = static_cast<unsigned short>(low[at] + d);
            sorted = true;
        }
        *smallest = low[r];
        *largest = sum - low[n - r];
    }

    // The edges that keeping k of the side's vertices may keep: [*least, *most].
    MCIS_HD void edges_kept(int k, int* least, int* most)
    {
        const int r = n - k, all = k * (k - 1) / 2, pairs_out = r * (r - 1) / 2;
        const int edges = sum / 2, non_edges = n * (n - 1) / 2 - edges;
        int low_r, high_r;
        extremes(r, &low_r, &high_r);
        int lo, hi, bar_lo, bar_hi;
        kept_of(edges, low_r, high_r, pairs_out, &lo, &hi);
        // The complement's degrees are n - 1 - d: its r smallest sum to
        // r(n - 1) less the r largest here.
        kept_of(non_edges, r * (n - 1) - high_r, r * (n - 1) - low_r, pairs_out, &bar_lo, &bar_hi);
        lo = lo > all - bar_hi ? lo : all - bar_hi;
        hi = hi < all - bar_lo ? hi : all - bar_lo;
        *least = lo > 0 ? lo : 0;
        *most = hi < all ? hi : all;
    }

    // The edges kept of `edges` when r vertices whose degrees sum to at least
    // low_r and at most high_r leave, with pairs_out = r(r-1)/2 pairs among them.
    static MCIS_HD void kept_of(int edges, int low_r, int high_r, int pairs_out, int* least, int* most)
    {
        const int lost_least = low_r - pairs_out > (low_r + 1) / 2 ? low_r - pairs_out : (low_r + 1) / 2;
        *least = edges - high_r;
        *most = edges - lost_least;
    }
};

// The most pairs a class of sides a and b can add, tried from most_pairs
// (its smaller side) down to at_least; at_least - 1 when none fits.
MCIS_HD int class_edge_bound(side_degrees& a, side_degrees& b, int most_pairs, int at_least)
{
    int k = most_pairs;
    for (; k >= at_least; k--) {
        int lo0, hi0, lo1, hi1;
        a.edges_kept(k, &lo0, &hi0);
        b.edges_kept(k, &lo1, &hi1);
        if ((lo0 > lo1 ? lo0 : lo1) <= (hi0 < hi1 ? hi0 : hi1))
            break;
    }
    return k;
}

// Whether the run of `length` records may still add `needed` pairs (at
// least 1) by its classes' edges.
template <unsigned W>
MCIS_HD bool edge_count_holds(const mask_domain<W>* run, unsigned length, unsigned sum, unsigned needed,
                              const uint64_t* rows0, const uint64_t* rows1)
{
    int allowance = static_cast<int>(sum) - static_cast<int>(needed);
    side_degrees a, b;
    for (unsigned c = 0; c < length && allowance >= 0; c++) {
        const mask_domain<W>& d = run[c];
        const int most = d.left_count < d.right_count ? d.left_count : d.right_count;
        if (most < 2) // a single pair always fits
            continue;
        a.count<W>(d.left, rows0);
        b.count<W>(d.right, rows1);
        allowance -= most - class_edge_bound(a, b, most, most - allowance);
    }
    return allowance >= 0;
}

// Tests the run of `length` records and bound level + sum that a split has
// just pushed; false when it cannot beat best_size.
template <unsigned W>
MCIS_HD bool edge_count_filter(const mask_domain<W>* run, unsigned length, unsigned sum, unsigned level,
                               unsigned best_size, const uint64_t* rows0, const uint64_t* rows1)
{
    return level + sum > best_size && edge_count_holds<W>(run, length, sum, best_size + 1 - level, rows0, rows1);
}
