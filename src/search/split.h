// The split: the children of a node's classes once a pair (v, w) is added.
#pragma once

#include "search/bound.h"

// Moves the vertices adjacent to the row's vertex (entries 0 or 1) to the
// front of the range, keeping their relative order; returns how many there
// are. Without a branch: each vertex is swapped to the end of the adjacent
// part, which grows by the vertex's entry, so the swap leaves the part behind
// it (the non-adjacent vertices met so far) whole.
template <class Id, class Row>
MCIS_HD unsigned partition(Id* arr, unsigned start, unsigned len, Row row)
{
    Id* a = arr + start;
    unsigned j = 0;
    for (unsigned i = 0; i < len; i++) {
        const Id x = a[i];
        a[i] = a[j];
        a[j] = x;
        j += row[x];
    }
    return j;
}

// A row of adjacency bits (bit u % 64 of word u / 64), read as partition
// reads a row of codes 0 and 1.
struct bit_row {
    const uint64_t* words;
    MCIS_HD unsigned operator[](unsigned u) const { return static_cast<unsigned>(words[u >> 6] >> (u & 63)) & 1u; }
};

// A vertex's neighbours as an increasing list, read the same way: entry u
// is 1 when u is on the list. Short lists (most, on sparse graphs) are
// compared whole, every entry at once, which costs about what a bit of a
// row n/8 bytes long costs; longer ones take a binary search without
// branches on its outcome.
struct list_row {
    const uint32_t* items;
    unsigned length;
    MCIS_HD unsigned operator[](unsigned u) const
    {
        if (length <= 16) {
            unsigned found = 0;
            for (unsigned i = 0; i < length; i++)
                found |= items[i] == u ? 1u : 0u;
            return found;
        }
        const uint32_t* base = items;
        for (unsigned half, left = length; left > 1; left -= half) {
            half = left / 2;
            base = base[half] <= u ? base + half : base;
        }
        return *base == u ? 1u : 0u;
    }
};

// Sorts the range by the row's code of each vertex (insertion sort: ranges
// are short), so that vertices of one code lie together.
template <class Id>
MCIS_HD void sort_by_code(Id* arr, unsigned start, unsigned len, const uchar* row)
{
    for (unsigned i = 1; i < len; i++) {
        const Id x = arr[start + i];
        const uchar code = row[x];
        int j = static_cast<int>(i) - 1;
        while (j >= 0 && row[arr[start + j]] > code) {
            arr[start + j + 1] = arr[start + j];
            j--;
        }
        arr[start + j + 1] = x;
    }
}

// The split by a new pair when relations carry more than adjacency (labels,
// directions): one child per relation code present on both sides, code 0
// (no relation) first. Returns the children's bound.
template <class Id>
MCIS_HD unsigned split_by_codes(bidomain<Id>* domains, unsigned* count, const bidomain<Id> p, unsigned new_level,
                                Id* left_vtx, Id* right_vtx, const uchar* row0, const uchar* row1)
{
    sort_by_code(left_vtx, p.left_start, p.left_count, row0);
    sort_by_code(right_vtx, p.right_start, p.right_count, row1);
    unsigned sum = 0;
    unsigned i = 0, j = 0;
    while (i < p.left_count && j < p.right_count) {
        const uchar cl = row0[left_vtx[p.left_start + i]];
        const uchar cr = row1[right_vtx[p.right_start + j]];
        unsigned a = 1, b = 1;
        if (cl <= cr)
            while (i + a < p.left_count && row0[left_vtx[p.left_start + i + a]] == cl)
                a++;
        if (cr <= cl)
            while (j + b < p.right_count && row1[right_vtx[p.right_start + j + b]] == cr)
                b++;
        if (cl == cr) {
            add_bidomain(domains, count, p.left_start + i, p.right_start + j, a, b,
                         cl ? 1u : (is_adjacent(p) ? 1u : 0u), new_level);
            sum += a < b ? a : b;
        }
        if (cl <= cr)
            i += a;
        if (cr <= cl)
            j += b;
    }
    return sum;
}

// The relation matrices as the split reads them: entry u of row v (row
// stride n) is the code of v's relation to u, 0 for none; equal codes in the
// two matrices mean the same relation. With codes 0 and 1 only (plain
// adjacency) a record has at most two children, found by partition;
// `multiway` allows any codes.
struct relation_matrices {
    const uchar* mat0;
    const uchar* mat1;
    unsigned n0;
    unsigned n1;
    bool multiway;
    // Large plain pairs (matrices of 64 MiB or more) keep their relations
    // as the graphs' own adjacency rows, n/8 bytes a row where the codes
    // take n (4 GB a graph at 65,534 vertices): words0 and words1 words a
    // row, bit u % 64 of word u / 64 of row v set when v and u are adjacent.
    // mat0 and mat1 are then null; relation_code reads either form.
    const uint64_t* bits0 = nullptr;
    const uint64_t* bits1 = nullptr;
    unsigned words0 = 0, words1 = 0;
    // Large sparse plain pairs keep them as neighbour lists instead, in
    // memory in proportion to their edges: v's neighbours are
    // lists0[starts0[v]] .. lists0[starts0[v + 1] - 1], increasing (n + 1
    // starts a graph; starts0 is set exactly when the pair has lists). mat0
    // and bits0 are then null.
    const uint32_t* starts0 = nullptr;
    const uint32_t* starts1 = nullptr;
    const uint32_t* lists0 = nullptr;
    const uint32_t* lists1 = nullptr;
    // The relations as rows of masks of mask_words words each, for the mask
    // search of pairs of byte ids; null where there are none. The rows come
    // in mask_planes planes of n rows: bit u % 64 of word u / 64 of row v of
    // plane 0 is set when v and u are related at all (adjacent, for plain
    // pairs), and of plane c > 0 when their relation has code c (multiway
    // pairs only: a plain pair has plane 0 alone).
    const uint64_t* rows0 = nullptr;
    const uint64_t* rows1 = nullptr;
    unsigned mask_words = 0;
    unsigned mask_planes = 0;
    // Bond graphs: the two atoms of each vertex's bond (two entries a
    // vertex), on both sides; null for graphs without them
    // (triangle_rule.h).
    const int32_t* ends0 = nullptr;
    const int32_t* ends1 = nullptr;
    // Bond graphs whose rings are matched whole: 1 for each vertex of g0
    // whose bond is in a ring; null without that rule (ring_rule.h).
    const uint8_t* rings0 = nullptr;
    // Matched chirality (stereo_rule.h): each graph's stereocentres,
    // STEREO_FIELDS entries a centre in the search's ids (its vertex, or
    // its atom on bond graphs; its four neighbours, -1 for none; 1 when
    // clockwise), and the centre at each vertex (atom graphs) or atom (bond
    // graphs) among centre_slots, or -1. Null without that rule.
    const int32_t* stereo0 = nullptr;
    const int32_t* stereo1 = nullptr;
    const int32_t* centre_at0 = nullptr;
    const int32_t* centre_at1 = nullptr;
    unsigned centre_slots0 = 0, centre_slots1 = 0;
    // Whether pairs are checked against a molecule's rules (pair_rules.h):
    // ends0 or stereo0 is set. One flag, read at every branch.
    bool pair_rules = false;
};

// Vertex v's row of g0's neighbour lists, or g1's with `right`.
MCIS_HD list_row neighbour_list(const relation_matrices& m, bool right, unsigned v)
{
    const uint32_t* starts = right ? m.starts1 : m.starts0;
    return list_row{(right ? m.lists1 : m.lists0) + starts[v], starts[v + 1] - starts[v]};
}

// The code of v's relation to u in g0's matrix, or g1's with `right`.
MCIS_HD uchar relation_code(const relation_matrices& m, bool right, unsigned v, unsigned u)
{
    const uint64_t* bits = right ? m.bits1 : m.bits0;
    if (bits)
        return static_cast<uchar>(bit_row{bits + static_cast<size_t>(v) * (right ? m.words1 : m.words0)}[u]);
    if (m.starts0)
        return static_cast<uchar>(neighbour_list(m, right, v)[u]);
    return right ? m.mat1[static_cast<size_t>(v) * m.n1 + u] : m.mat0[static_cast<size_t>(v) * m.n0 + u];
}

// Calls f(u) for every u adjacent to v in g0, or in g1 with `right`, on a
// pair whose relations are adjacency rows or neighbour lists (code 1 for
// every related pair), so that sparse rows cost their edges. Host only.
template <class F>
void for_each_neighbour(const relation_matrices& m, bool right, unsigned v, F f)
{
    if (m.starts0) {
        const list_row row = neighbour_list(m, right, v);
        for (unsigned i = 0; i < row.length; i++)
            f(row.items[i]);
        return;
    }
    const unsigned words = right ? m.words1 : m.words0;
    const uint64_t* row = (right ? m.bits1 : m.bits0) + static_cast<size_t>(v) * words;
    for (unsigned k = 0; k < words; k++)
        for (uint64_t word = row[k]; word; word &= word - 1)
            f(64 * k + static_cast<unsigned>(__builtin_ctzll(word)));
}

// A run's bound left unsaid: the split below then splits every record.
#define NO_RUN_BOUND 0xFFFFFFFFu

// Splits every record of the run of level new_level - 1 by the pair (v, w)
// into the records of level new_level. The children are dropped again when
// their bound cannot beat best_size. Given the bound of the run being split
// (the sum of its records' record_bound), the split stops as soon as the
// children so far and the records not split yet cannot beat best_size: the
// children of a record never bound more than the record did, so those
// children would be dropped all the same. Returns the children's bound.
template <class Id>
MCIS_HD unsigned generate_next_domains(bidomain<Id>* domains, unsigned* count, unsigned new_level, Id* left_vtx,
                                       Id* right_vtx, Id v, Id w, unsigned best_size, const relation_matrices& m,
                                       unsigned run_bound_before = NO_RUN_BOUND)
{
    const unsigned entry_count = *count;
    const bool bits = m.bits0 != nullptr, lists = m.starts0 != nullptr;
    const uchar* row0 = bits || lists ? nullptr : m.mat0 + static_cast<size_t>(v) * m.n0;
    const uchar* row1 = bits || lists ? nullptr : m.mat1 + static_cast<size_t>(w) * m.n1;
    const bit_row bits0{bits ? m.bits0 + static_cast<size_t>(v) * m.words0 : nullptr};
    const bit_row bits1{bits ? m.bits1 + static_cast<size_t>(w) * m.words1 : nullptr};
    const list_row list0 = lists ? neighbour_list(m, false, v) : list_row{nullptr, 0};
    const list_row list1 = lists ? neighbour_list(m, true, w) : list_row{nullptr, 0};
    unsigned sum = 0, unsplit = run_bound_before;
    for (int i = static_cast<int>(entry_count) - 1; i >= 0 && domains[i].level == new_level - 1; i--) {
        const bidomain<Id> p = domains[i];
        if (m.multiway) {
            sum += split_by_codes(domains, count, p, new_level, left_vtx, right_vtx, row0, row1);
        } else {
            unsigned lc = bits    ? partition(left_vtx, p.left_start, p.left_count, bits0)
                          : lists ? partition(left_vtx, p.left_start, p.left_count, list0)
                                  : partition(left_vtx, p.left_start, p.left_count, row0);
            unsigned rc = bits    ? partition(right_vtx, p.right_start, p.right_count, bits1)
                          : lists ? partition(right_vtx, p.right_start, p.right_count, list1)
                                  : partition(right_vtx, p.right_start, p.right_count, row1);
            if (lc != p.left_count && rc != p.right_count) {
                unsigned l = p.left_count - lc;
                unsigned r = p.right_count - rc;
                add_bidomain(domains, count, p.left_start + lc, p.right_start + rc, l, r, is_adjacent(p) ? 1u : 0u,
                             new_level);
                sum += l < r ? l : r;
            }
            if (lc && rc) {
                add_bidomain(domains, count, p.left_start, p.right_start, lc, rc, 1u, new_level);
                sum += lc < rc ? lc : rc;
            }
        }
        if (unsplit != NO_RUN_BOUND) {
            unsplit -= record_bound(p);
            if (best_size >= new_level + sum + unsplit) {
                *count = entry_count;
                return sum;
            }
        }
    }
    if (best_size >= new_level + sum)
        *count = entry_count;
    return sum;
}
