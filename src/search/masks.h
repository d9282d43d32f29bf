// The search of graphs of at most 64 vertices (plain adjacency) with each
// class held as two bit masks: the split is an AND and an AND-NOT with the
// adjacency rows, the bound a popcount, the smallest vertex a count of
// trailing zeros. It makes exactly the choices of the range search (the
// record of the smallest max side, ties to the smallest g0 vertex and then to
// the topmost; the smallest vertex of the side it fixes; partners in id
// order), so both search the same tree. Groups stay in the range layout:
// a thread converts on loading and on handing back.
#pragma once

#include "search/bound.h"
#include "search/group_format.h"
#include "search/tactics.h"

// Graphs the masks can hold.
#define MASK_VERTICES 64u

// Flag of a taken mask record (DOMAIN_ADJACENT and DOMAIN_BRANCH_RIGHT as in
// the range record).
#define DOMAIN_TAKEN 4u

// A class as masks of vertex ids. Taken, its fixed vertex is out of its own
// side's mask and pairs in turn with the other side's vertices; the partner
// being tried stays in that mask (the split leaves it out).
struct mask_domain {
    uint64_t left;
    uint64_t right;
    uchar left_count;  // the masks' vertex counts, kept beside them
    uchar right_count;
    uchar level;
    uchar flags;
    uchar fixed;
    uchar last_partner;
};

MCIS_HD unsigned mask_count(uint64_t x)
{
#ifdef __CUDA_ARCH__
    return __popcll(x);
#else
    return static_cast<unsigned>(__builtin_popcountll(x));
#endif
}

// The smallest id in a non-empty mask.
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
    return uint64_t{1} << v;
}

MCIS_HD bool is_taken(const mask_domain& b)
{
    return (b.flags & DOMAIN_TAKEN) != 0;
}

MCIS_HD bool branches_right(const mask_domain& b)
{
    return (b.flags & DOMAIN_BRANCH_RIGHT) != 0;
}

MCIS_HD bool is_adjacent(const mask_domain& b)
{
    return (b.flags & DOMAIN_ADJACENT) != 0;
}

MCIS_HD bool is_exhausted(const mask_domain& b)
{
    return !is_taken(b) && (b.left == 0 || b.right == 0);
}

// The bound of a record: its fixed vertex counts on its own side.
MCIS_HD unsigned record_bound(const mask_domain& b)
{
    const unsigned fixed_left = is_taken(b) && !branches_right(b) ? 1u : 0u;
    const unsigned fixed_right = is_taken(b) && branches_right(b) ? 1u : 0u;
    const unsigned left = b.left_count + fixed_left, right = b.right_count + fixed_right;
    return left < right ? left : right;
}

MCIS_HD void push_mask_domain(mask_domain* domains, unsigned* count, uint64_t left, uint64_t right,
                              unsigned left_count, unsigned right_count, bool adjacent, unsigned level)
{
    mask_domain& b = domains[(*count)++];
    b.left = left;
    b.right = right;
    b.left_count = static_cast<uchar>(left_count);
    b.right_count = static_cast<uchar>(right_count);
    b.level = static_cast<uchar>(level);
    b.flags = static_cast<uchar>(adjacent ? DOMAIN_ADJACENT : 0u);
    b.fixed = 0xFF;
    b.last_partner = 0xFF;
}

// select_bidomain over masks: a record's size counts both sides without the
// pair it is trying.
MCIS_HD void select_mask_domain(mask_domain* domains, unsigned count, unsigned level, const search_tactics& tactics)
{
    const int top = static_cast<int>(count) - 1;
    if (tactics.skip_forced_choice && (is_taken(domains[top]) || top == 0 || domains[top - 1].level != level))
        return;
    unsigned best_size = 0xFFFFFFFFu, best_tie = 0xFFFFFFFFu;
    int best = -1;
    for (int i = top; i >= 0 && domains[i].level == level; i--) {
        const mask_domain& b = domains[i];
        if (tactics.connected && level > 0 && !is_adjacent(b))
            continue;
        const bool taken = is_taken(b), right = branches_right(b);
        const unsigned l = b.left_count - (taken && right ? 1u : 0u);
        const unsigned r = b.right_count - (taken && !right ? 1u : 0u);
        const unsigned size = l > r ? l : r;
        if (size > best_size)
            continue;
        const unsigned tie = b.left ? mask_first(b.left) : 0xFFu;
        if (size < best_size || tie < best_tie) {
            best_size = size;
            best_tie = tie;
            best = i;
        }
    }
    if (best == -1 || best == top)
        return;
    mask_domain t = domains[best];
    domains[best] = domains[top];
    domains[top] = t;
}

// take_vertex and advance_partner over masks: fixes the smallest vertex of
// the chosen side, then returns its partners in id order, 0xFF when they are
// used up (the record is untaken again, without its fixed vertex).
MCIS_HD unsigned take_mask_vertex(mask_domain* b, const search_tactics& tactics)
{
    if (is_taken(*b))
        return b->fixed;
    const bool right = tactics.smaller_side && b->right_count < b->left_count;
    uint64_t* side = right ? &b->right : &b->left;
    const unsigned v = mask_first(*side);
    *side &= ~mask_bit(v);
    (right ? b->right_count : b->left_count)--;
    b->fixed = static_cast<uchar>(v);
    b->flags = static_cast<uchar>(b->flags | DOMAIN_TAKEN | (right ? DOMAIN_BRANCH_RIGHT : 0u));
    return v;
}

MCIS_HD unsigned advance_mask_partner(mask_domain* b)
{
    const uint64_t candidates = branches_right(*b) ? b->left : b->right;
    const uint64_t later = b->last_partner == 0xFF ? candidates
                                                    : candidates & ~((mask_bit(b->last_partner) << 1) - 1);
    if (later == 0) {
        b->flags = static_cast<uchar>(b->flags & DOMAIN_ADJACENT);
        b->fixed = 0xFF;
        b->last_partner = 0xFF;
        return 0xFF;
    }
    b->last_partner = static_cast<uchar>(mask_first(later));
    return b->last_partner;
}

// generate_next_domains over masks: rows0[v] has bit u set when v and u are
// adjacent in g0 (rows1 likewise for g1). Children of each record of the run
// below, top record first, the non-adjacent child before the adjacent one.
MCIS_HD unsigned split_masks(mask_domain* domains, unsigned* count, unsigned new_level, unsigned v, unsigned w,
                             unsigned inc, const uint64_t* rows0, const uint64_t* rows1)
{
    const unsigned entry_count = *count;
    const uint64_t row0 = rows0[v], row1 = rows1[w];
    const uint64_t not_v = ~mask_bit(v), not_w = ~mask_bit(w);
    unsigned sum = 0;
    for (int i = static_cast<int>(entry_count) - 1; i >= 0 && domains[i].level == new_level - 1; i--) {
        const mask_domain& p = domains[i];
        const uint64_t l = p.left & not_v, r = p.right & not_w;
        const uint64_t l_out = l & ~row0, r_out = r & ~row1;
        if (l_out && r_out) {
            const unsigned a = mask_count(l_out), b = mask_count(r_out);
            push_mask_domain(domains, count, l_out, r_out, a, b, is_adjacent(p), new_level);
            sum += a < b ? a : b;
        }
        const uint64_t l_in = l & row0, r_in = r & row1;
        if (l_in && r_in) {
            const unsigned a = mask_count(l_in), b = mask_count(r_in);
            push_mask_domain(domains, count, l_in, r_in, a, b, true, new_level);
            sum += a < b ? a : b;
        }
    }
    if (inc >= new_level + sum)
        *count = entry_count;
    return sum;
}

// A thread's mask search: the records, the mapping, and for each level on
// the stack where its run starts and its bound. The runs of a stack have
// consecutive levels (each holds the children of the top record below it),
// so a level names its run; keeping the bounds saves a scan of the run at
// every step.
struct mask_state {
    mask_domain* domains;
    unsigned domain_count;
    unsigned capacity;
    uchar (*current)[2];
    unsigned* run_start; // by level
    unsigned* run_sum;   // by level
};

// Records the bound and start of the run on top (after a load).
MCIS_HD void note_top_run(mask_state* s)
{
    const unsigned start = top_run_start(s->domains, s->domain_count);
    const unsigned level = s->domains[start].level;
    s->run_start[level] = start;
    s->run_sum[level] = run_bound(s->domains, start, s->domain_count - start);
}

// pop_if_done over masks.
MCIS_HD bool pop_mask_if_done(mask_state* s, unsigned best, const search_tactics& tactics)
{
    const mask_domain& top = s->domains[s->domain_count - 1];
    const unsigned level = top.level;
    if (level + s->run_sum[level] <= best) {
        if (tactics.pop_failed_run) {
            s->domain_count = s->run_start[level];
        } else {
            s->run_sum[level] -= record_bound(top);
            s->domain_count--;
        }
        return true;
    }
    if (is_exhausted(top)) { // bound 0
        s->domain_count--;
        return true;
    }
    return false;
}

// branch_on_top over masks.
MCIS_HD bool branch_on_top_mask(mask_state* s, unsigned level, const search_tactics& tactics)
{
    select_mask_domain(s->domains, s->domain_count, level, tactics);
    mask_domain* top = &s->domains[s->domain_count - 1];
    if (tactics.connected && level > 0 && !is_adjacent(*top)) {
        s->run_sum[level] -= record_bound(*top);
        s->domain_count--;
        return false;
    }
    const unsigned fixed = take_mask_vertex(top, tactics);
    const unsigned before = record_bound(*top);
    const unsigned partner = advance_mask_partner(top);
    if (partner == 0xFF) {
        s->run_sum[level] -= before - record_bound(*top); // the fixed vertex is gone
        return false;
    }
    const bool right = branches_right(*top);
    s->current[level][0] = static_cast<uchar>(right ? partner : fixed);
    s->current[level][1] = static_cast<uchar>(right ? fixed : partner);
    return true;
}

// The split by the pair just added at `level`; a run of children that can
// beat inc becomes the top run.
MCIS_HD void split_mask_step(mask_state* s, unsigned level, unsigned inc, const uint64_t* rows0,
                             const uint64_t* rows1)
{
    const unsigned start = s->domain_count;
    const unsigned sum = split_masks(s->domains, &s->domain_count, level + 1, s->current[level][0],
                                     s->current[level][1], inc, rows0, rows1);
    if (s->domain_count > start) {
        s->run_start[level + 1] = start;
        s->run_sum[level + 1] = sum;
    }
}

// After the bottom `records` records have left the stack.
MCIS_HD void note_bottom_dropped(mask_state* s, unsigned records)
{
    for (unsigned level = s->domains[0].level; level <= s->domains[s->domain_count - 1].level; level++)
        s->run_start[level] -= records;
}

// Pushes a group (byte ids, range layout) as mask records and copies its
// mapping. Returns the group's length.
MCIS_HD unsigned read_group_masks(const uchar* src, mask_domain* domains, unsigned* domain_count,
                                  uchar (*current)[2], unsigned n0, unsigned n1)
{
    const unsigned count = src[0], level = src[1];
    const uchar* rec = src + GROUP_HEADER_FIELDS;
    const uchar* pairs = rec + RECORD_FIELDS * count;
    const uchar* left_vtx = pairs + 2 * level;
    const uchar* right_vtx = left_vtx + n0;
    for (unsigned r = 0; r < count; r++, rec += RECORD_FIELDS) {
        const unsigned left_start = rec[0], right_start = rec[1], left_count = rec[2], right_count = rec[3];
        const unsigned flags = rec[4], right_total = rec[7];
        const bool taken = right_count != right_total, right = taken && (flags & DOMAIN_BRANCH_RIGHT);
        mask_domain& b = domains[(*domain_count)++];
        b.left = b.right = 0;
        // Taken on the left, the partners' slot behind the right range is a
        // candidate (on the right, the slot behind the left range).
        const unsigned lefts = left_count + (right ? 1u : 0u), rights = right_count + (taken && !right ? 1u : 0u);
        for (unsigned i = 0; i < lefts; i++)
            b.left |= mask_bit(left_vtx[left_start + i]);
        for (unsigned i = 0; i < rights; i++)
            b.right |= mask_bit(right_vtx[right_start + i]);
        b.left_count = static_cast<uchar>(mask_count(b.left));
        b.right_count = static_cast<uchar>(mask_count(b.right));
        b.level = rec[5];
        b.flags = static_cast<uchar>((flags & DOMAIN_ADJACENT) | (taken ? DOMAIN_TAKEN : 0u)
                                     | (right ? DOMAIN_BRANCH_RIGHT : 0u));
        b.fixed = !taken ? 0xFF : right ? right_vtx[right_start + right_count] : left_vtx[left_start + left_count];
        b.last_partner = taken ? rec[6] : 0xFF;
    }
    for (unsigned i = 0; i < level; i++) {
        current[i][0] = pairs[i];
        current[i][1] = pairs[level + i];
    }
    return group_size<uchar>(count, level, n0, n1);
}

// Appends the vertices of a mask to arr in id order; returns the new length.
MCIS_HD unsigned append_mask(uchar* arr, unsigned length, uint64_t mask)
{
    for (; mask; mask &= mask - 1)
        arr[length++] = static_cast<uchar>(mask_first(mask));
    return length;
}

// Writes the mask run run[0 .. count-1] as a group in the range layout: each
// record's vertices in a range of their own (a taken record's fixed vertex
// just behind its side's range), the vertices of no record after them.
MCIS_HD unsigned write_group_masks(uchar* dst, const mask_domain* run, unsigned count, const uchar (*current)[2],
                                   unsigned n0, unsigned n1)
{
    const unsigned level = run[0].level;
    dst[0] = static_cast<uchar>(count);
    dst[1] = static_cast<uchar>(level);
    uchar* rec = dst + GROUP_HEADER_FIELDS;
    uchar* pairs = rec + RECORD_FIELDS * count;
    uchar* left_vtx = pairs + 2 * level;
    uchar* right_vtx = left_vtx + n0;
    unsigned nl = 0, nr = 0;
    uint64_t used0 = 0, used1 = 0;
    for (unsigned r = 0; r < count; r++, rec += RECORD_FIELDS) {
        const mask_domain& b = run[r];
        const bool taken = is_taken(b), right = branches_right(b);
        rec[0] = static_cast<uchar>(nl);
        rec[1] = static_cast<uchar>(nr);
        nl = append_mask(left_vtx, nl, b.left);
        nr = append_mask(right_vtx, nr, b.right);
        const unsigned lefts = mask_count(b.left), rights = mask_count(b.right);
        rec[2] = static_cast<uchar>(lefts - (right ? 1u : 0u));
        rec[3] = static_cast<uchar>(rights - (taken && !right ? 1u : 0u));
        rec[7] = static_cast<uchar>(rights + (right ? 1u : 0u));
        used0 |= b.left;
        used1 |= b.right;
        if (taken && right) {
            right_vtx[nr++] = b.fixed;
            used1 |= mask_bit(b.fixed);
        } else if (taken) {
            left_vtx[nl++] = b.fixed;
            used0 |= mask_bit(b.fixed);
        }
        rec[4] = static_cast<uchar>(b.flags & (DOMAIN_ADJACENT | DOMAIN_BRANCH_RIGHT));
        rec[5] = b.level;
        rec[6] = taken ? b.last_partner : 0xFF;
    }
    const uint64_t all0 = n0 == 64 ? ~uint64_t{0} : mask_bit(n0) - 1, all1 = n1 == 64 ? ~uint64_t{0} : mask_bit(n1) - 1;
    append_mask(left_vtx, nl, all0 & ~used0);
    append_mask(right_vtx, nr, all1 & ~used1);
    for (unsigned i = 0; i < level; i++) {
        pairs[i] = current[i][0];
        pairs[level + i] = current[i][1];
    }
    return group_size<uchar>(count, level, n0, n1);
}
