// A bound on each class from the edges inside its sides, for masks of W
// words (for multiway pairs "edge" reads "related at all", plane 0, which an
// induced mapping keeps too). A mapping pairs the vertices it takes from a
// class's two sides among themselves, and those vertices induce isomorphic
// graphs: the same number k from each side, holding the same number of
// edges. For one side of n vertices, d its vertices' degrees within the
// side and e = sum(d) / 2 its edges, leaving out r = n - k vertices keeps
//   at least  e - (the r largest degrees)
//   at most   e - max(ceil(s / 2), s - r(r-1)/2), s the r smallest degrees
// edges (the edges lost are the degrees left out less the edges among
// them), and at most k(k-1)/2. The same counts on the complement of the
// side bound it the other way. A class adds at most the largest k of at
// most its smaller side at which the two sides' ranges meet: pairs of
// different densities, which the sums of the smaller sides cannot see,
// lose most of their bound this way.
#pragma once

#include "search/masks.h"

// Nodes within this of failing are tested.
#define EDGE_COUNT_SLACK 3u

// One side of a class: its size and the sums of its smallest degrees
// (low[i], the i smallest).
struct side_degrees {
    int n;
    unsigned short low[MASK_VERTICES + 1];

    template <unsigned W>
    MCIS_HD void count(const uint64_t* side, const uint64_t* rows)
    {
        unsigned short histogram[MASK_VERTICES];
        n = static_cast<int>(set_count<W>(side));
        for (int d = 0; d < n; d++)
            histogram[d] = 0;
        for (unsigned i = 0; i < W; i++)
            for (uint64_t vs = side[i]; vs; vs &= vs - 1) {
                const unsigned v = 64 * i + mask_first(vs);
                const uint64_t* row = rows + static_cast<size_t>(v) * W;
                unsigned d = 0;
                for (unsigned k = 0; k < W; k++)
                    d += mask_count(row[k] & side[k]);
                d -= (row[v / 64] >> (v % 64)) & 1u; // a loop is no edge
                histogram[d]++;
            }
        low[0] = 0;
        int at = 0;
        for (int d = 0; d < n; d++)
            for (unsigned c = histogram[d]; c > 0; c--, at++)
                low[at + 1] = static_cast<unsigned short>(low[at] + d);
    }

    // The edges that keeping k vertices may leave: [*least, *most].
    MCIS_HD void edges_kept(int k, int* least, int* most) const
    {
        const int r = n - k, all = k * (k - 1) / 2, pairs_out = r * (r - 1) / 2;
        const int sum = low[n], edges = sum / 2, non_edges = n * (n - 1) / 2 - edges;
        const int low_r = low[r], high_r = sum - low[n - r];
        // Of the complement: degrees n - 1 - d, so its r smallest are
        // r(n - 1) less the r largest here.
        const int bar_low_r = r * (n - 1) - high_r, bar_high_r = r * (n - 1) - low_r;
        int lo = edges - high_r;
        int hi = edges - (low_r - pairs_out > (low_r + 1) / 2 ? low_r - pairs_out : (low_r + 1) / 2);
        const int bar_lo = non_edges - bar_high_r;
        const int bar_hi =
            non_edges - (bar_low_r - pairs_out > (bar_low_r + 1) / 2 ? bar_low_r - pairs_out : (bar_low_r + 1) / 2);
        lo = lo > all - bar_hi ? lo : all - bar_hi;
        hi = hi < all - bar_lo ? hi : all - bar_lo;
        *least = lo > 0 ? lo : 0;
        *most = hi < all ? hi : all;
    }
};

// The pairs a class can add, from most_pairs (its smaller side) down to
// at_least; at_least - 1 when even that fails.
MCIS_HD int class_edge_bound(const side_degrees& a, const side_degrees& b, int most_pairs, int at_least)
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

// Whether the run of `length` records, at `level` with bound level + sum,
// may still beat best_size by the classes' edges: the classes may lose
// allowance = level + sum - best_size - 1 in all.
template <unsigned W>
MCIS_HD bool edge_count_holds(const mask_domain<W>* run, unsigned length, unsigned sum, unsigned level,
                              unsigned best_size, const uint64_t* rows0, const uint64_t* rows1)
{
    if (level + sum <= best_size)
        return false;
    if (level + sum > best_size + EDGE_COUNT_SLACK)
        return true;
    int allowance = static_cast<int>(level + sum - best_size - 1);
    side_degrees a, b;
    for (unsigned c = 0; c < length; c++) {
        const mask_domain<W>& d = run[c];
        const int most = d.left_count < d.right_count ? d.left_count : d.right_count;
        if (most < 2)
            continue;
        a.count<W>(d.left, rows0);
        b.count<W>(d.right, rows1);
        allowance -= most - class_edge_bound(a, b, most, most - allowance);
        if (allowance < 0)
            return false;
    }
    return true;
}
