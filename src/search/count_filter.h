// A filter of the nodes close to failing, for masks of W words (pairs of up to
// 64, 128 and 254 vertices; for multiway pairs "adjacent" below reads "related
// at all", plane 0, which an induced mapping keeps too). At a node whose bound
// exceeds the best by `slack`, a mapping that beats the best loses at most
// slack - 1 of the bound, so all but that many vertices of the classes' smaller
// sides are matched (both sides of a class whose sides are equal). A pair (x,
// y) of one class then has to fit its neighbour counts in every class: with a
// of the l g0 vertices of a class adjacent to x and b of its r g1 vertices
// adjacent to y, the class loses at least max(0, a - b - s0, b - a - s1) pairs,
// where s0 is l - r when l > r and s1 is r - l when r > l (else 0): the side
// matched in full must find its neighbours of x among those of y, and its other
// vertices among the others (in x's own class, without x and y). A vertex that
// must be matched and has no partner whose losses stay within slack - 1 is not
// matched: the node is cut when such vertices cost more than that, and they
// leave their classes otherwise. The bound of the sums of the smaller sides
// takes each class on its own; these counts see how the classes' vertices see
// each other.
//
// The counts of a vertex are byte lanes of one word, one per class, for the
// first eight classes of the run whose sides have fewer than 128 vertices
// (counting fewer classes only weakens the test): a pair's test is a few word
// operations.
#pragma once

#include "search/masks.h"

// Nodes within this of failing are tested.
#define COUNT_FILTER_SLACK 3u
// A node that loses vertices is tested again, up to this many times in all.
#define COUNT_FILTER_ROUNDS 3u
// Classes tested: those of at most this many vertices a side (a larger
// class nearly always has a partner for each vertex, at a high price).
#define COUNT_FILTER_TESTED_SIDE 4u
// Classes counted: the byte lanes of a word.
#define COUNT_FILTER_CLASSES 8u

#define BYTE_LANES_HIGH 0x8080808080808080ull

// Per byte lane (values below 128): the high bit where a >= b.
MCIS_HD uint64_t lanes_at_least(uint64_t a, uint64_t b)
{
    return ((a | BYTE_LANES_HIGH) - b) & BYTE_LANES_HIGH;
}

// Per byte lane (values below 128): a - b where a > b, else 0.
MCIS_HD uint64_t lanes_excess(uint64_t a, uint64_t b)
{
    const uint64_t t = (a | BYTE_LANES_HIGH) - b;
    const uint64_t high = t & BYTE_LANES_HIGH;
    return t & (high - (high >> 7));
}

// The sum of the byte lanes (each below 256).
MCIS_HD unsigned lanes_total(uint64_t v)
{
    v = (v & 0x00FF00FF00FF00FFull) + ((v >> 8) & 0x00FF00FF00FF00FFull);
    return static_cast<unsigned>((v * 0x0001000100010001ull) >> 48);
}

// The test of one run (a node's classes, all untaken). The lanes: a vertex's
// neighbour counts in each class, made when first needed, and per class the
// surplus of a side over the other. Rows are W words a vertex.
template <unsigned W>
struct count_lanes {
    uint64_t classes0[COUNT_FILTER_CLASSES][W], classes1[COUNT_FILTER_CLASSES][W]; // the sides counted (0: none)
    const uint64_t* rows0;
    const uint64_t* rows1;
    uint64_t surplus0, surplus1; // l - r where l > r; r - l where r > l
    uint64_t made0[W], made1[W]; // vertices whose counts are made
    uint64_t counts0[64 * W], counts1[64 * W];

    // The word of vertex v in a set: always the first of one-word sets.
    static MCIS_HD unsigned word_of(unsigned v) { return W == 1 ? 0u : v / 64; }

    MCIS_HD uint64_t counts_of(unsigned v, bool right)
    {
        uint64_t* made = right ? made1 : made0;
        uint64_t* counts = right ? counts1 : counts0;
        if (!(made[word_of(v)] & mask_bit(v))) {
            made[word_of(v)] |= mask_bit(v);
            const uint64_t* row = (right ? rows1 : rows0) + static_cast<size_t>(v) * W;
            const uint64_t(*sides)[W] = right ? classes1 : classes0;
            uint64_t lanes = 0;
            for (unsigned d = 0; d < COUNT_FILTER_CLASSES; d++) {
                unsigned c = 0;
                for (unsigned k = 0; k < W; k++)
                    c += mask_count(row[k] & sides[d][k]);
                lanes |= static_cast<uint64_t>(c) << (8 * d);
            }
            counts[v] = lanes;
        }
        return counts[v];
    }

    // Whether pairing g0 vertex x with g1 vertex y loses at most `allowance`.
    MCIS_HD bool fits(unsigned x, unsigned y, unsigned allowance)
    {
        const uint64_t a = counts_of(x, false), b = counts_of(y, true);
        const uint64_t b_room = b + surplus0, a_room = a + surplus1;
        if ((lanes_at_least(b_room, a) & lanes_at_least(a_room, b)) == BYTE_LANES_HIGH)
            return true;
        return allowance > 0 && lanes_total(lanes_excess(a, b_room) + lanes_excess(b, a_room)) <= allowance;
    }

    // The vertices of `own` (g1's with `right`, else g0's) with no partner in
    // `other` that fits: marked in unmatched, and counted.
    MCIS_HD unsigned unpartnered(const uint64_t* own, const uint64_t* other, bool right, unsigned allowance,
                                 uint64_t* unmatched)
    {
        unsigned lost = 0;
        for (unsigned i = 0; i < W; i++)
            for (uint64_t vs = own[i]; vs; vs &= vs - 1) {
                const unsigned v = 64 * i + mask_first(vs);
                bool partner = false;
                for (unsigned k = 0; k < W && !partner; k++)
                    for (uint64_t ws = other[k]; ws && !partner; ws &= ws - 1) {
                        const unsigned w = 64 * k + mask_first(ws);
                        partner = right ? fits(w, v, allowance) : fits(v, w, allowance);
                    }
                if (!partner) {
                    lost++;
                    unmatched[word_of(v)] |= mask_bit(v);
                }
            }
        return lost;
    }
};

// Tests the run of length *length and bound level + *sum. Returns false when
// it cannot beat the best; else it may have removed vertices and records, and
// *length and *sum describe what is left.
template <unsigned W>
MCIS_HD bool count_filter(mask_domain<W>* run, unsigned* length, unsigned* sum, unsigned allowance,
                          const uint64_t* rows0, const uint64_t* rows1)
{
    for (unsigned round = 0; round < COUNT_FILTER_ROUNDS; round++) {
        count_lanes<W> lanes;
        lanes.rows0 = rows0;
        lanes.rows1 = rows1;
        for (unsigned k = 0; k < W; k++) {
            lanes.made0[k] = lanes.made1[k] = 0;
            for (unsigned d = 0; d < COUNT_FILTER_CLASSES; d++)
                lanes.classes0[d][k] = lanes.classes1[d][k] = 0;
        }
        // The classes tested, and among them those of at most two a side,
        // tested first: they are the cheapest and the likeliest to fail.
        uint64_t tested = 0, first = 0, lefts = 0, rights = 0;
        for (unsigned c = 0; c < *length; c++) {
            const unsigned l = run[c].left_count, r = run[c].right_count;
            // The lanes hold values below 128: a class of a larger side is not counted.
            if (c < COUNT_FILTER_CLASSES && (W == 1 || (l < 128 && r < 128))) {
                for (unsigned k = 0; k < W; k++) {
                    lanes.classes0[c][k] = run[c].left[k];
                    lanes.classes1[c][k] = run[c].right[k];
                }
                lefts |= static_cast<uint64_t>(l) << (8 * c);
                rights |= static_cast<uint64_t>(r) << (8 * c);
            }
            const unsigned larger = l > r ? l : r;
            // A run of more than 64 records tests the first 64 (one-word runs have no more).
            if (W == 1 || c < 64) {
                tested |= static_cast<uint64_t>(larger <= COUNT_FILTER_TESTED_SIDE) << c;
                first |= static_cast<uint64_t>(larger <= 2) << c;
            }
        }
        lanes.surplus0 = lanes_excess(lefts, rights);
        lanes.surplus1 = lanes_excess(rights, lefts);
        unsigned loss = 0;
        uint64_t unmatched0[W], unmatched1[W];
        for (unsigned k = 0; k < W; k++)
            unmatched0[k] = unmatched1[k] = 0;
        for (unsigned pass = 0; pass < 2; pass++) {
            for (uint64_t cs = pass == 0 ? first : tested & ~first; cs; cs &= cs - 1) {
                const mask_domain<W>& b = run[mask_first(cs)];
                const unsigned lost_left = b.left_count <= b.right_count
                                               ? lanes.unpartnered(b.left, b.right, false, allowance, unmatched0)
                                               : 0;
                const unsigned lost_right =
                    b.right_count <= b.left_count ? lanes.unpartnered(b.right, b.left, true, allowance, unmatched1) : 0;
                loss += lost_left > lost_right ? lost_left : lost_right;
                if (loss > allowance)
                    return false;
            }
        }
        if (loss == 0)
            return true;
        // The vertices without a partner leave; so do the records they empty.
        for (unsigned k = 0; k < W; k++) {
            unmatched0[k] = ~unmatched0[k];
            unmatched1[k] = ~unmatched1[k];
        }
        const unsigned left_sum = keep_vertices<W>(run, length, unmatched0, unmatched1);
        const unsigned dropped = *sum - left_sum;
        *sum = left_sum;
        if (dropped > allowance || *length == 0)
            return false;
        allowance -= dropped;
    }
    return true;
}

// The filter on a new node's run of level `level` and bound level + *sum:
// tests it when that bound is within COUNT_FILTER_SLACK of the best size.
// Returns false when the node cannot beat best_size; *length and *sum then, or
// after vertices left, describe what is left.
template <unsigned W>
MCIS_HD bool filter_node(mask_domain<W>* run, unsigned* length, unsigned* sum, unsigned level, unsigned best_size,
                         const uint64_t* rows0, const uint64_t* rows1)
{
    if (level + *sum <= best_size)
        return false;
    if (level + *sum > best_size + COUNT_FILTER_SLACK)
        return true;
    return count_filter<W>(run, length, sum, level + *sum - best_size - 1, rows0, rows1);
}
