// The bidomain record and the helpers over the vertex ranges it indexes,
// shared by the host driver and the device kernel. Everything in search/ is
// built by both compilers from this one source, for each vertex id type.
#pragma once

#include "util/hd.h"

// Records a fixed-size stack on the GPU holds; larger searches use a pool.
#define MAX_DOMAINS 320

// Bits of a record's flags.
#define DOMAIN_ADJACENT 1u     // its vertices are adjacent to the mapping (connected mode)
#define DOMAIN_BRANCH_RIGHT 2u // taken on the g1 side: a g1 vertex tries g0 partners

// A class of unmatched g0 vertices (left) and g1 vertices (right) that may be
// paired with each other. Ranges index into left_vtx and right_vtx.
//
// untaken: right_count == right_total. taken: a vertex of one side (the
// fixed vertex) is paired in turn with the vertices of the other side; both
// counts are one short, and the pair being tried sits just behind the two
// ranges. Taken on the left (the usual side), the fixed g0 vertex sits behind
// the left range and the partner behind the right one; DOMAIN_BRANCH_RIGHT
// swaps the roles. last_partner is the id of the partner tried last.
// exhausted: untaken with an empty side.
template <class Id>
struct bidomain {
    Id left_start;
    Id right_start;
    Id left_count;
    Id right_count;
    Id flags;
    Id level;
    Id last_partner;
    Id right_total;
};

// Records a run of level k can hold: each owns a disjoint non-empty slice of
// the m - k unmatched vertices of each side. Summed over all levels, m(m+1)/2
// records bound any search stack for graphs whose smaller side has m vertices.
MCIS_HD unsigned long long stack_capacity_for(unsigned m)
{
    return static_cast<unsigned long long>(m) * (m + 1) / 2 + 1;
}

// Records that splitting the top run of a node of level `level` may push:
// the children own disjoint non-empty slices of the unmatched vertices.
MCIS_HD unsigned children_room(unsigned n0, unsigned n1, unsigned level)
{
    const unsigned m = n0 < n1 ? n0 : n1;
    return level < m ? m - level : 0;
}

template <class Id>
MCIS_HD void id_swap(Id* a, Id* b)
{
    Id t = *a;
    *a = *b;
    *b = t;
}

template <class Id>
MCIS_HD Id find_min_value(const Id* arr, unsigned start, unsigned len)
{
    Id min_v = no_vertex<Id>();
    for (unsigned i = 0; i < len; i++)
        if (arr[start + i] < min_v)
            min_v = arr[start + i];
    return min_v;
}

// Offset of the smallest value above floor (of the smallest at all when floor
// is "no vertex"), "no vertex" when none qualifies. Selects by value, so
// reordering the range between calls does not change the sequence it yields.
template <class Id>
MCIS_HD Id index_of_next_smallest(const Id* arr, unsigned start, unsigned len, Id floor)
{
    const Id none = no_vertex<Id>();
    Id best_v = none;
    Id best_i = none;
    for (unsigned i = 0; i < len; i++) {
        Id v = arr[start + i];
        if ((v > floor || floor == none) && v < best_v) {
            best_v = v;
            best_i = static_cast<Id>(i);
        }
    }
    return best_i;
}

template <class Id>
MCIS_HD void remove_from_domain(Id* arr, const Id* start, Id* count, Id v)
{
    unsigned i = 0;
    while (arr[*start + i] != v)
        i++;
    id_swap(&arr[*start + i], &arr[*start + *count - 1]);
    (*count)--;
}

template <class Id>
MCIS_HD void add_bidomain(bidomain<Id>* domains, unsigned* count, unsigned left_start, unsigned right_start,
                          unsigned left_count, unsigned right_count, unsigned adjacent, unsigned level)
{
    bidomain<Id>& b = domains[*count];
    b.left_start = static_cast<Id>(left_start);
    b.right_start = static_cast<Id>(right_start);
    b.left_count = static_cast<Id>(left_count);
    b.right_count = static_cast<Id>(right_count);
    b.flags = static_cast<Id>(adjacent ? DOMAIN_ADJACENT : 0u);
    b.level = static_cast<Id>(level);
    b.last_partner = no_vertex<Id>();
    b.right_total = static_cast<Id>(right_count);
    (*count)++;
}

template <class Id>
MCIS_HD bool is_taken(const bidomain<Id>& b)
{
    return b.right_count != b.right_total;
}

// The predicates that read a record's flags and counts alike in every
// layout (the range records here, the mask records of masks.h); each layout
// says for itself whether a record is taken.
template <class Record>
MCIS_HD bool is_adjacent(const Record& b)
{
    return (b.flags & DOMAIN_ADJACENT) != 0;
}

template <class Record>
MCIS_HD bool branches_right(const Record& b)
{
    return (b.flags & DOMAIN_BRANCH_RIGHT) != 0;
}

template <class Record>
MCIS_HD bool is_exhausted(const Record& b)
{
    return !is_taken(b) && (b.left_count == 0 || b.right_count == 0);
}

// Where the run of records on top of the stack starts (records of any
// kind: the range records here, the mask records of masks.h).
template <class Record>
MCIS_HD unsigned top_run_start(const Record* domains, unsigned count)
{
    unsigned start = count;
    while (start > 0 && domains[start - 1].level == domains[count - 1].level)
        start--;
    return start;
}

// Length of the run of records of one level that starts at domains[from].
template <class Record>
MCIS_HD unsigned run_length(const Record* domains, unsigned count, unsigned from)
{
    unsigned end = from;
    while (end < count && domains[end].level == domains[from].level)
        end++;
    return end - from;
}
