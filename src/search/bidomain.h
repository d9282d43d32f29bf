// The bidomain record and the search primitives shared by the host driver and
// the device kernel. Everything here is built by both compilers from this one source.
#pragma once

#include "util/hd.h"

// Records a fixed-size stack holds. A search on graphs whose smaller side has
// m vertices needs stack_capacity_for(m) records; up to m = 24 that fits here.
#define MAX_DOMAINS 320

// A class of unmatched g0 vertices (left) and g1 vertices (right) that may be
// paired with each other. Ranges index into left_vtx and right_vtx.
// untaken: right_count == right_total; taken: right_count == right_total - 1,
// the taken left vertex sits just behind the left range; exhausted: untaken
// with left_count 0.
struct bidomain {
    uchar left_start;
    uchar right_start;
    uchar left_count;
    uchar right_count;
    uchar adjacent;
    uchar level;
    uchar last_w;
    uchar right_total;
};

// Records a run of level k can hold: each owns a disjoint non-empty slice of
// the m - k unmatched vertices of each side. Summed over all levels, m(m+1)/2
// records bound any search stack for graphs whose smaller side has m vertices.
MCIS_HD unsigned stack_capacity_for(unsigned m)
{
    return m * (m + 1) / 2 + 1;
}

MCIS_HD void uchar_swap(uchar* a, uchar* b)
{
    uchar t = *a;
    *a = *b;
    *b = t;
}

MCIS_HD uchar find_min_value(const uchar* arr, uchar start, uchar len)
{
    uchar min_v = NO_VERTEX;
    for (int i = 0; i < len; i++)
        if (arr[start + i] < min_v)
            min_v = arr[start + i];
    return min_v;
}

// Offset of the smallest value above floor (of the smallest at all when floor
// is 255), 255 when none qualifies. Selects by value, so reordering the range
// between calls does not change the sequence it yields.
MCIS_HD uchar index_of_next_smallest(const uchar* arr, uchar start, uchar len, uchar floor)
{
    uchar best_v = NO_VERTEX;
    uchar best_i = NO_VERTEX;
    for (int i = 0; i < len; i++) {
        uchar v = arr[start + i];
        if ((v > floor || floor == NO_VERTEX) && v < best_v) {
            best_v = v;
            best_i = static_cast<uchar>(i);
        }
    }
    return best_i;
}

MCIS_HD void remove_from_domain(uchar* arr, const uchar* start, uchar* count, uchar v)
{
    int i = 0;
    while (arr[*start + i] != v)
        i++;
    uchar_swap(&arr[*start + i], &arr[*start + *count - 1]);
    (*count)--;
}

// Moves the vertices adjacent to the row's vertex to the front of the range,
// keeping their relative order; returns how many there are.
MCIS_HD uchar partition(uchar* arr, uchar start, uchar len, const uchar* row)
{
    int j = 0;
    for (int i = 0; i < len; i++) {
        if (row[arr[start + i]]) {
            uchar_swap(&arr[start + j], &arr[start + i]);
            j++;
        }
    }
    return static_cast<uchar>(j);
}

MCIS_HD void add_bidomain(bidomain* domains, unsigned* count, uchar left_start, uchar right_start,
                          uchar left_count, uchar right_count, uchar adjacent, uchar level)
{
    bidomain& b = domains[*count];
    b.left_start = left_start;
    b.right_start = right_start;
    b.left_count = left_count;
    b.right_count = right_count;
    b.adjacent = adjacent;
    b.level = level;
    b.last_w = NO_VERTEX;
    b.right_total = right_count;
    (*count)++;
}

MCIS_HD bool is_taken(const bidomain& b)
{
    return b.right_count != b.right_total;
}

MCIS_HD bool is_exhausted(const bidomain& b)
{
    return b.left_count == 0 && !is_taken(b);
}

// Upper bound on the pairs the run of records of this level on top of the
// stack can still add; level_count receives the run's length. Each record adds
// at most min(left, right_total) pairs, where a taken record's left side still
// counts its taken vertex: that vertex has partners left to try, so leaving it
// out would prune subtrees that hold larger mappings.
MCIS_HD unsigned calc_bound(const bidomain* domains, unsigned count, int level, unsigned* level_count)
{
    unsigned bound = 0;
    int i = static_cast<int>(count) - 1;
    for (; i >= 0 && domains[i].level == level; i--) {
        const bidomain& b = domains[i];
        unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
        bound += left < b.right_total ? left : b.right_total;
    }
    *level_count = count - 1 - i;
    return bound;
}

// Moves the eligible record of the top run with the smallest
// max(left_count, right_count), ties to the smallest left vertex id, to the top.
MCIS_HD void select_bidomain(bidomain* domains, unsigned count, const uchar* left_vtx, int level, bool connected)
{
    unsigned best_size = 0xFFFFFFFFu;
    unsigned best_tie = 0xFFFFFFFFu;
    int best = -1;
    for (int i = static_cast<int>(count) - 1; i >= 0 && domains[i].level == level; i--) {
        const bidomain& b = domains[i];
        if (connected && level > 0 && !b.adjacent)
            continue;
        unsigned size = b.left_count > b.right_count ? b.left_count : b.right_count;
        unsigned tie = find_min_value(left_vtx, b.left_start, b.left_count);
        if (size < best_size || (size == best_size && tie < best_tie)) {
            best_size = size;
            best_tie = tie;
            best = i;
        }
    }
    int top = static_cast<int>(count) - 1;
    if (best == -1 || best == top)
        return;
    bidomain t = domains[best];
    domains[best] = domains[top];
    domains[top] = t;
}

// The left vertex to branch on: the one taken earlier, or the smallest of an
// untaken record's left range, which then becomes taken.
MCIS_HD uchar select_next_v(uchar* left_vtx, bidomain* b)
{
    if (is_taken(*b))
        return left_vtx[b->left_start + b->left_count];
    uchar v = find_min_value(left_vtx, b->left_start, b->left_count);
    remove_from_domain(left_vtx, &b->left_start, &b->left_count, v);
    b->right_count--;
    return v;
}

// Offset of the taken record's next right candidate, in ascending id order;
// 255 when the candidates are used up, and the record is then untaken again.
MCIS_HD uchar select_next_w(const uchar* right_vtx, bidomain* b)
{
    uchar offset = index_of_next_smallest(right_vtx, b->right_start,
                                          static_cast<uchar>(b->right_count + 1), b->last_w);
    if (offset == NO_VERTEX)
        b->right_count++;
    return offset;
}

// Advances a taken record to its next pair. Returns the partner w, or 255 when
// the taken vertex has been tried with every partner (it then stays unmatched).
MCIS_HD uchar advance_partner(uchar* right_vtx, bidomain* b)
{
    uchar offset = select_next_w(right_vtx, b);
    b->last_w = offset;
    if (offset == NO_VERTEX)
        return NO_VERTEX;
    uchar w = right_vtx[b->right_start + offset];
    uchar_swap(&right_vtx[b->right_start + offset], &right_vtx[b->right_start + b->right_count]);
    b->last_w = w;
    return w;
}

MCIS_HD void update_incumbent(const uchar (*current)[2], uchar (*incumbent)[2], uchar size, uchar* incumbent_size)
{
    if (size <= *incumbent_size)
        return;
    *incumbent_size = size;
    for (int i = 0; i < size; i++) {
        incumbent[i][0] = current[i][0];
        incumbent[i][1] = current[i][1];
    }
}

// Sorts the range by the row's code of each vertex (insertion sort: ranges
// are short), so that vertices of one code lie together.
MCIS_HD void sort_by_code(uchar* arr, uchar start, uchar len, const uchar* row)
{
    for (int i = 1; i < len; i++) {
        const uchar x = arr[start + i];
        const uchar code = row[x];
        int j = i - 1;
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
MCIS_HD unsigned split_by_codes(bidomain* domains, unsigned* count, const bidomain p, int new_level, uchar* left_vtx,
                                uchar* right_vtx, const uchar* row0, const uchar* row1)
{
    sort_by_code(left_vtx, p.left_start, p.left_count, row0);
    sort_by_code(right_vtx, p.right_start, p.right_count, row1);
    unsigned sum = 0;
    int i = 0, j = 0;
    while (i < p.left_count && j < p.right_count) {
        const uchar cl = row0[left_vtx[p.left_start + i]];
        const uchar cr = row1[right_vtx[p.right_start + j]];
        int a = 1, b = 1;
        if (cl <= cr)
            while (i + a < p.left_count && row0[left_vtx[p.left_start + i + a]] == cl)
                a++;
        if (cr <= cl)
            while (j + b < p.right_count && row1[right_vtx[p.right_start + j + b]] == cr)
                b++;
        if (cl == cr) {
            add_bidomain(domains, count, static_cast<uchar>(p.left_start + i), static_cast<uchar>(p.right_start + j),
                         static_cast<uchar>(a), static_cast<uchar>(b), cl ? 1 : p.adjacent,
                         static_cast<uchar>(new_level));
            sum += a < b ? a : b;
        }
        if (cl <= cr)
            i += a;
        if (cr <= cl)
            j += b;
    }
    return sum;
}

// Splits every record of the run of level new_level - 1 by the pair (v, w)
// into the records of level new_level, reading rows of the given matrices
// (row stride MAX_GRAPH_SIZE): entry u of row v is the code of v's relation
// to u, 0 for none. With codes 0 and 1 only (plain adjacency) a record has at
// most two children, found by partition; `multiway` allows any codes. The
// children are dropped again when their bound cannot beat inc. The host and
// device twins differ only in the matrices.
MCIS_HD void generate_next_domains(bidomain* domains, unsigned* count, int new_level, uchar* left_vtx,
                                   uchar* right_vtx, uchar v, uchar w, unsigned inc,
                                   const uchar* mat0, const uchar* mat1, bool multiway = false)
{
    const unsigned entry_count = *count;
    const uchar* row0 = mat0 + v * MAX_GRAPH_SIZE;
    const uchar* row1 = mat1 + w * MAX_GRAPH_SIZE;
    unsigned sum = 0;
    for (int i = static_cast<int>(entry_count) - 1; i >= 0 && domains[i].level == new_level - 1; i--) {
        const bidomain p = domains[i];
        if (multiway) {
            sum += split_by_codes(domains, count, p, new_level, left_vtx, right_vtx, row0, row1);
            continue;
        }
        uchar lc = partition(left_vtx, p.left_start, p.left_count, row0);
        uchar rc = partition(right_vtx, p.right_start, p.right_count, row1);
        if (lc != p.left_count && rc != p.right_count) {
            uchar l = static_cast<uchar>(p.left_count - lc);
            uchar r = static_cast<uchar>(p.right_count - rc);
            add_bidomain(domains, count, static_cast<uchar>(p.left_start + lc), static_cast<uchar>(p.right_start + rc),
                         l, r, p.adjacent, static_cast<uchar>(new_level));
            sum += l < r ? l : r;
        }
        if (lc && rc) {
            add_bidomain(domains, count, p.left_start, p.right_start, lc, rc, 1, static_cast<uchar>(new_level));
            sum += lc < rc ? lc : rc;
        }
    }
    if (inc >= new_level + sum)
        *count = entry_count;
}
