// The search of pairs of byte ids (at most 254 vertices) with each class
// held as two bit masks of W 64-bit words: the split is an AND and an
// AND-NOT with the adjacency rows (and, for multiway pairs, ANDs with the
// rows of each relation code in turn), the bound a popcount, the
// smallest vertex a count of trailing zeros. W is 1, 2 or 4 (graphs of up to
// 64, 128 and 254 vertices), fixed per run. It makes exactly the choices of
// the range search (the record of the smallest max side, ties to the
// smallest g0 vertex and then to the topmost; the smallest vertex of the side
// it fixes; partners in id order), so both search the same tree. Groups stay
// in the range layout: a thread converts on loading and on handing back.
#pragma once

#include "search/bound.h"
#include "search/choice.h"
#include "search/group_format.h"
#include "search/split.h"
#include "search/tactics.h"

// Graphs the widest masks hold (byte ids; 0xFF is no vertex).
#define MASK_VERTICES 254u
// Relation codes the masks hold at most (no relation among them): the split
// of a multiway pair takes one plane of rows for each.
#define MASK_PLANES 16u

// Flag of a taken mask record (DOMAIN_ADJACENT and DOMAIN_BRANCH_RIGHT as in
// the range record).
#define DOMAIN_TAKEN 4u

// The words of the masks of a pair: the fewest of 1, 2 and 4 that hold the
// larger graph, or 0 when masks cannot hold it.
MCIS_HD unsigned mask_words_for(unsigned n)
{
    return n <= 64 ? 1u : n <= 128 ? 2u : n <= MASK_VERTICES ? 4u : 0u;
}

MCIS_HD unsigned mask_count(uint64_t x)
{
#ifdef __CUDA_ARCH__
    return __popcll(x);
#else
    return static_cast<unsigned>(__builtin_popcountll(x));
#endif
}

// The smallest id in a non-empty word.
MCIS_HD unsigned mask_first(uint64_t x)
{
#ifdef __CUDA_ARCH__
    return __ffsll(static_cast<long long>(x)) - 1;
#else
    return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}

MCIS_HD uint64_t mask_bit(unsigned v)
{
    return uint64_t{1} << (v % 64);
}

// Sets of vertex ids as W words, bit v % 64 of word v / 64.
template <unsigned W>
MCIS_HD unsigned set_count(const uint64_t* x)
{
    unsigned c = 0;
    for (unsigned k = 0; k < W; k++)
        c += mask_count(x[k]);
    return c;
}

template <unsigned W>
MCIS_HD bool set_empty(const uint64_t* x)
{
    uint64_t any = 0;
    for (unsigned k = 0; k < W; k++)
        any |= x[k];
    return any == 0;
}

template <unsigned W>
MCIS_HD void set_add(uint64_t* x, unsigned v)
{
    x[v / 64] |= mask_bit(v);
}

template <unsigned W>
MCIS_HD void set_remove(uint64_t* x, unsigned v)
{
    x[v / 64] &= ~mask_bit(v);
}

// The smallest id of x above `after` (0xFF: from the start), 0xFF if none.
template <unsigned W>
MCIS_HD unsigned set_first_after(const uint64_t* x, unsigned after)
{
    const unsigned start = after == 0xFF ? 0 : after + 1;
    for (unsigned k = start / 64; k < W; k++) {
        const uint64_t word = k == start / 64 ? x[k] & (~uint64_t{0} << (start % 64)) : x[k];
        if (word)
            return 64 * k + mask_first(word);
    }
    return 0xFF;
}

template <unsigned W>
MCIS_HD unsigned set_first(const uint64_t* x)
{
    return set_first_after<W>(x, 0xFF);
}

// The ids below n that word k of a set holds.
MCIS_HD uint64_t word_span(unsigned n, unsigned k)
{
    if (n >= 64 * (k + 1))
        return ~uint64_t{0};
    if (n <= 64 * k)
        return 0;
    return (uint64_t{1} << (n - 64 * k)) - 1;
}

// A class as masks of vertex ids. Taken, its fixed vertex is out of its own
// side's mask and pairs in turn with the other side's vertices; the partner
// being tried stays in that mask (the split leaves it out).
template <unsigned W>
struct mask_domain {
    uint64_t left[W];
    uint64_t right[W];
    uchar left_count; // the masks' vertex counts, kept beside them
    uchar right_count;
    uchar level;
    uchar flags;
    uchar fixed;
    uchar last_partner;
};

template <unsigned W>
MCIS_HD bool is_taken(const mask_domain<W>& b)
{
    return (b.flags & DOMAIN_TAKEN) != 0;
}

// The bound of a record: its fixed vertex counts on its own side.
template <unsigned W>
MCIS_HD unsigned record_bound(const mask_domain<W>& b)
{
    const unsigned fixed_left = is_taken(b) && !branches_right(b) ? 1u : 0u;
    const unsigned fixed_right = is_taken(b) && branches_right(b) ? 1u : 0u;
    const unsigned left = b.left_count + fixed_left, right = b.right_count + fixed_right;
    return left < right ? left : right;
}

// Keeps in each record of a run (all untaken) only the vertices of keep0 and
// keep1, drops the records left with an empty side, and recounts; returns
// the bound of what is left, whose records *length becomes.
template <unsigned W>
MCIS_HD unsigned keep_vertices(mask_domain<W>* run, unsigned* length, const uint64_t* keep0, const uint64_t* keep1)
{
    unsigned kept = 0, sum = 0;
    for (unsigned c = 0; c < *length; c++) {
        mask_domain<W> b = run[c];
        for (unsigned k = 0; k < W; k++) {
            b.left[k] &= keep0[k];
            b.right[k] &= keep1[k];
        }
        if (set_empty<W>(b.left) || set_empty<W>(b.right))
            continue;
        b.left_count = static_cast<uchar>(set_count<W>(b.left));
        b.right_count = static_cast<uchar>(set_count<W>(b.right));
        sum += b.left_count < b.right_count ? b.left_count : b.right_count;
        run[kept++] = b;
    }
    *length = kept;
    return sum;
}

template <unsigned W>
MCIS_HD void push_mask_domain(mask_domain<W>* domains, unsigned* count, const uint64_t* left, const uint64_t* right,
                              unsigned left_count, unsigned right_count, bool adjacent, unsigned level)
{
    mask_domain<W>& b = domains[(*count)++];
    for (unsigned k = 0; k < W; k++) {
        b.left[k] = left[k];
        b.right[k] = right[k];
    }
    b.left_count = static_cast<uchar>(left_count);
    b.right_count = static_cast<uchar>(right_count);
    b.level = static_cast<uchar>(level);
    b.flags = static_cast<uchar>(adjacent ? DOMAIN_ADJACENT : 0u);
    b.fixed = 0xFF;
    b.last_partner = 0xFF;
}

// select_by_key over masks: a record's size counts both sides without the
// pair it is trying; ids are below 256.
template <unsigned W>
MCIS_HD void select_mask_domain(mask_domain<W>* domains, unsigned count, unsigned level, const search_tactics& tactics)
{
    select_by_key(domains, count, level, tactics, [](const mask_domain<W>& b) {
        const bool taken = is_taken(b), right = branches_right(b);
        const unsigned l = b.left_count - (taken && right ? 1u : 0u);
        const unsigned r = b.right_count - (taken && !right ? 1u : 0u);
        return (l > r ? l : r) << 8 | set_first<W>(b.left);
    });
}

// take_vertex and advance_partner over masks: fixes the smallest vertex of
// the chosen side, then returns its partners in id order, 0xFF when they are
// used up (the record is untaken again, without its fixed vertex).
template <unsigned W>
MCIS_HD unsigned take_mask_vertex(mask_domain<W>* b, const search_tactics& tactics)
{
    if (is_taken(*b))
        return b->fixed;
    const bool right = tactics.smaller_side && b->right_count < b->left_count;
    uint64_t* side = right ? b->right : b->left;
    const unsigned v = set_first<W>(side);
    set_remove<W>(side, v);
    (right ? b->right_count : b->left_count)--;
    b->fixed = static_cast<uchar>(v);
    b->flags = static_cast<uchar>(b->flags | DOMAIN_TAKEN | (right ? DOMAIN_BRANCH_RIGHT : 0u));
    return v;
}

template <unsigned W>
MCIS_HD unsigned advance_mask_partner(mask_domain<W>* b)
{
    const unsigned next = set_first_after<W>(branches_right(*b) ? b->left : b->right, b->last_partner);
    if (next == 0xFF) {
        b->flags = static_cast<uchar>(b->flags & DOMAIN_ADJACENT);
        b->fixed = 0xFF;
        b->last_partner = 0xFF;
        return 0xFF;
    }
    b->last_partner = static_cast<uchar>(next);
    return next;
}

// Pushes the child of parent p whose sides are l and r, when neither is empty.
template <unsigned W>
MCIS_HD unsigned push_child(mask_domain<W>* domains, unsigned* count, const uint64_t* l, const uint64_t* r,
                            bool adjacent, unsigned new_level)
{
    if (set_empty<W>(l) || set_empty<W>(r))
        return 0;
    const unsigned a = set_count<W>(l), b = set_count<W>(r);
    push_mask_domain<W>(domains, count, l, r, a, b, adjacent, new_level);
    return a < b ? a : b;
}

// generate_next_domains over masks (relation_matrices holds the planes of
// rows). Children of each record of the run below, top record first: the
// child of no relation, then those of codes 1, 2, ... (plain pairs: the
// adjacent child).
template <unsigned W, bool Multiway>
MCIS_HD unsigned split_masks(mask_domain<W>* domains, unsigned* count, unsigned new_level, unsigned v, unsigned w,
                             unsigned best_size, unsigned parent_sum, const relation_matrices& g)
{
    const unsigned entry_count = *count;
    const uint64_t* row0 = g.rows0 + static_cast<size_t>(W) * v;
    const uint64_t* row1 = g.rows1 + static_cast<size_t>(W) * w;
    // The rows without v and w themselves: the split leaves the pair out.
    uint64_t keep0[W], keep1[W];
    for (unsigned k = 0; k < W; k++) {
        keep0[k] = W == 1 || k == v / 64 ? ~mask_bit(v) : ~uint64_t{0};
        keep1[k] = W == 1 || k == w / 64 ? ~mask_bit(w) : ~uint64_t{0};
    }
    unsigned sum = 0;
    for (int i = static_cast<int>(entry_count) - 1; i >= 0 && domains[i].level == new_level - 1; i--) {
        const mask_domain<W>& p = domains[i];
        parent_sum -= record_bound(p);
        const bool adjacent = is_adjacent(p);
        if (!Multiway) {
            // The hot path of plain pairs: emptiness is seen as the words are
            // made (push_child would look again: 1% more instructions).
            uint64_t l_out[W], r_out[W], l_in[W], r_in[W];
            uint64_t any_l_out = 0, any_r_out = 0, any_l_in = 0, any_r_in = 0;
            for (unsigned k = 0; k < W; k++) {
                const uint64_t l = p.left[k] & keep0[k], r = p.right[k] & keep1[k];
                l_out[k] = l & ~row0[k];
                r_out[k] = r & ~row1[k];
                l_in[k] = l & row0[k];
                r_in[k] = r & row1[k];
                any_l_out |= l_out[k];
                any_r_out |= r_out[k];
                any_l_in |= l_in[k];
                any_r_in |= r_in[k];
            }
            if (any_l_out && any_r_out) {
                const unsigned a = set_count<W>(l_out), b = set_count<W>(r_out);
                push_mask_domain<W>(domains, count, l_out, r_out, a, b, adjacent, new_level);
                sum += a < b ? a : b;
            }
            if (any_l_in && any_r_in) {
                const unsigned a = set_count<W>(l_in), b = set_count<W>(r_in);
                push_mask_domain<W>(domains, count, l_in, r_in, a, b, true, new_level);
                sum += a < b ? a : b;
            }
        } else {
            uint64_t l_rel[W], r_rel[W], l_c[W], r_c[W];
            for (unsigned k = 0; k < W; k++) {
                const uint64_t l = p.left[k] & keep0[k], r = p.right[k] & keep1[k];
                l_c[k] = l & ~row0[k];
                r_c[k] = r & ~row1[k];
                l_rel[k] = l & row0[k];
                r_rel[k] = r & row1[k];
            }
            sum += push_child<W>(domains, count, l_c, r_c, adjacent, new_level);
            // Each code's child, while both sides hold related vertices not yet placed.
            for (unsigned c = 1; c < g.mask_planes && !set_empty<W>(l_rel) && !set_empty<W>(r_rel); c++) {
                const uint64_t* plane0 = g.rows0 + static_cast<size_t>(W) * (static_cast<size_t>(c) * g.n0 + v);
                const uint64_t* plane1 = g.rows1 + static_cast<size_t>(W) * (static_cast<size_t>(c) * g.n1 + w);
                for (unsigned k = 0; k < W; k++) {
                    l_c[k] = l_rel[k] & plane0[k];
                    r_c[k] = r_rel[k] & plane1[k];
                    l_rel[k] &= ~plane0[k];
                    r_rel[k] &= ~plane1[k];
                }
                sum += push_child<W>(domains, count, l_c, r_c, true, new_level);
            }
        }
        // The classes not split yet give at most their bounds: a child that
        // cannot beat best_size even so stops here.
        if (best_size >= new_level + sum + parent_sum) {
            *count = entry_count;
            return sum;
        }
    }
    if (best_size >= new_level + sum)
        *count = entry_count;
    return sum;
}

// A thread's mask search: the records, the mapping, and for each level on
// the stack where its run starts and its bound. The runs of a stack have
// consecutive levels (each holds the children of the top record below it),
// so a level names its run; keeping the bounds saves a scan of the run at
// every step.
template <unsigned W>
struct mask_state {
    typedef uchar id;
    mask_domain<W>* domains;
    unsigned domain_count;
    unsigned capacity;
    uchar (*current)[2];
    unsigned* run_start; // by level
    unsigned* run_sum;   // by level
};

// Records the bound and start of each run on the stack (after a load).
template <unsigned W>
MCIS_HD void note_runs(mask_state<W>* s)
{
    for (unsigned start = 0; start < s->domain_count;) {
        const unsigned length = run_length(s->domains, s->domain_count, start);
        const unsigned level = s->domains[start].level;
        s->run_start[level] = start;
        s->run_sum[level] = run_bound(s->domains, start, length);
        start += length;
    }
}

// Pushes a group (byte ids, range layout) as mask records and copies its
// mapping. Returns the group's length.
template <unsigned W>
MCIS_HD unsigned read_group_masks(const uchar* src, mask_domain<W>* domains, unsigned* domain_count,
                                  uchar (*current)[2], unsigned n0, unsigned n1)
{
    const unsigned count = src[GROUP_RECORDS], level = src[GROUP_LEVEL];
    const uchar* rec = src + GROUP_HEADER_FIELDS;
    const uchar* pairs = rec + RECORD_FIELDS * count;
    const uchar* left_vtx = pairs + 2 * level;
    const uchar* right_vtx = left_vtx + n0;
    for (unsigned r = 0; r < count; r++, rec += RECORD_FIELDS) {
        const bidomain<uchar> stored = stored_record(rec);
        const unsigned left_start = stored.left_start, right_start = stored.right_start;
        const unsigned left_count = stored.left_count, right_count = stored.right_count;
        const unsigned flags = stored.flags, right_total = stored.right_total;
        const bool taken = right_count != right_total, right = taken && (flags & DOMAIN_BRANCH_RIGHT);
        mask_domain<W>& b = domains[(*domain_count)++];
        for (unsigned k = 0; k < W; k++)
            b.left[k] = b.right[k] = 0;
        // Taken on the left, the partners' slot behind the right range is a
        // candidate (on the right, the slot behind the left range).
        const unsigned lefts = left_count + (right ? 1u : 0u), rights = right_count + (taken && !right ? 1u : 0u);
        for (unsigned i = 0; i < lefts; i++)
            set_add<W>(b.left, left_vtx[left_start + i]);
        for (unsigned i = 0; i < rights; i++)
            set_add<W>(b.right, right_vtx[right_start + i]);
        b.left_count = static_cast<uchar>(set_count<W>(b.left));
        b.right_count = static_cast<uchar>(set_count<W>(b.right));
        b.level = stored.level;
        b.flags = static_cast<uchar>((flags & DOMAIN_ADJACENT) | (taken ? DOMAIN_TAKEN : 0u)
                                     | (right ? DOMAIN_BRANCH_RIGHT : 0u));
        b.fixed = !taken ? 0xFF : right ? right_vtx[right_start + right_count] : left_vtx[left_start + left_count];
        b.last_partner = taken ? stored.last_partner : 0xFF;
    }
    for (unsigned i = 0; i < level; i++) {
        current[i][0] = pairs[i];
        current[i][1] = pairs[level + i];
    }
    return group_size<uchar>(count, level, n0, n1);
}

// Appends the vertices of a set to arr in id order; returns the new length.
template <unsigned W>
MCIS_HD unsigned append_set(uchar* arr, unsigned length, const uint64_t* set)
{
    for (unsigned k = 0; k < W; k++)
        for (uint64_t word = set[k]; word; word &= word - 1)
            arr[length++] = static_cast<uchar>(64 * k + mask_first(word));
    return length;
}

// Writes the mask run run[0 .. count-1] as a group in the range layout: each
// record's vertices in a range of their own (a taken record's fixed vertex
// just behind its side's range), the vertices of no record after them.
template <unsigned W>
MCIS_HD unsigned write_group_masks(uchar* dst, const mask_domain<W>* run, unsigned count, const uchar (*current)[2],
                                   unsigned n0, unsigned n1)
{
    const unsigned level = run[0].level;
    dst[GROUP_RECORDS] = static_cast<uchar>(count);
    dst[GROUP_LEVEL] = static_cast<uchar>(level);
    uchar* rec = dst + GROUP_HEADER_FIELDS;
    uchar* pairs = rec + RECORD_FIELDS * count;
    uchar* left_vtx = pairs + 2 * level;
    uchar* right_vtx = left_vtx + n0;
    unsigned nl = 0, nr = 0;
    uint64_t used0[W], used1[W];
    for (unsigned k = 0; k < W; k++)
        used0[k] = used1[k] = 0;
    for (unsigned r = 0; r < count; r++, rec += RECORD_FIELDS) {
        const mask_domain<W>& b = run[r];
        const bool taken = is_taken(b), right = branches_right(b);
        bidomain<uchar> stored;
        stored.left_start = static_cast<uchar>(nl);
        stored.right_start = static_cast<uchar>(nr);
        nl = append_set<W>(left_vtx, nl, b.left);
        nr = append_set<W>(right_vtx, nr, b.right);
        const unsigned lefts = set_count<W>(b.left), rights = set_count<W>(b.right);
        stored.left_count = static_cast<uchar>(lefts - (right ? 1u : 0u));
        stored.right_count = static_cast<uchar>(rights - (taken && !right ? 1u : 0u));
        stored.right_total = static_cast<uchar>(rights + (right ? 1u : 0u));
        for (unsigned k = 0; k < W; k++) {
            used0[k] |= b.left[k];
            used1[k] |= b.right[k];
        }
        if (taken && right) {
            right_vtx[nr++] = b.fixed;
            set_add<W>(used1, b.fixed);
        } else if (taken) {
            left_vtx[nl++] = b.fixed;
            set_add<W>(used0, b.fixed);
        }
        stored.flags = static_cast<uchar>(b.flags & (DOMAIN_ADJACENT | DOMAIN_BRANCH_RIGHT));
        stored.level = b.level;
        stored.last_partner = taken ? b.last_partner : 0xFF;
        store_record(rec, stored);
    }
    // The vertices of no record: the complements within each graph.
    uint64_t rest0[W], rest1[W];
    for (unsigned k = 0; k < W; k++) {
        rest0[k] = ~used0[k] & word_span(n0, k);
        rest1[k] = ~used1[k] & word_span(n1, k);
    }
    append_set<W>(left_vtx, nl, rest0);
    append_set<W>(right_vtx, nr, rest1);
    for (unsigned i = 0; i < level; i++) {
        pairs[i] = current[i][0];
        pairs[level + i] = current[i][1];
    }
    return group_size<uchar>(count, level, n0, n1);
}
