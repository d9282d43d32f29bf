// The layout of a subproblem group, the unit of work that the host, the
// scheduler and every device thread exchange. The writer and the reader live
// here side by side and nowhere else; both compilers build them.
//
// A group is one or more runs of bidomains of a search stack (all records of
// one level each, bottom first), with the top run's mapping and the vertex
// arrays. Every field is one id of the run's id type (a byte for graphs of
// up to 254 vertices):
//
//   field 0             record count c
//   field 1             level L (the mapping size of the top run's node)
//   fields 2 ..         c records of 8 fields, bottom of the stack first:
//                       left_start, right_start, left_count, right_count,
//                       flags, level, last_partner, right_total
//   then                L g0 ids of the mapping, then L g1 ids
//   then                left_vtx (n0 ids), right_vtx (n1 ids)
//
// Records keep their whole state, so a run whose top record is taken (a
// vertex part-way through its partners) resumes exactly where it stood: that
// is how a thread hands back the untried branches of its stack. A run below
// the top belongs to a node on the top run's path: its level l is below L,
// its node's mapping is the first l pairs, and its top record is the one
// branching, on pair l of the mapping. All runs share the vertex arrays, as
// they do on the thread's stack (a run's children split its ranges in
// place), so a deep stack costs its records and one copy of the arrays, not
// one copy a level. A group's length is a whole number of ids, so groups
// stored back to back from an aligned start stay aligned.
#pragma once

#include "search/bidomain.h"

// GCC cannot see that the root group (level 0, no mapping) copies no pairs,
// and warns about the mapping copies below.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#define GROUP_HEADER_FIELDS 2
#define RECORD_FIELDS 8

// Bytes of a group.
template <class Id>
MCIS_HD unsigned group_size(unsigned records, unsigned level, unsigned n0, unsigned n1)
{
    return static_cast<unsigned>(sizeof(Id))
           * (GROUP_HEADER_FIELDS + RECORD_FIELDS * records + 2 * level + n0 + n1);
}

// Bytes of the largest group of one run: a run has at most min(n0, n1)
// records, and a level below that.
template <class Id>
MCIS_HD unsigned largest_group_size(unsigned n0, unsigned n1)
{
    const unsigned m = n0 < n1 ? n0 : n1;
    return group_size<Id>(m, m, n0, n1);
}

// Records a group may hold for graphs whose smaller side has m vertices:
// what the count field can say, and no more than any search stack holds.
template <class Id>
MCIS_HD unsigned max_group_records(unsigned m)
{
    const unsigned long long stack = stack_capacity_for(m), field = (1ull << (8 * sizeof(Id))) - 1;
    return static_cast<unsigned>(stack < field ? stack : field);
}

// Length of the group stored at src.
template <class Id>
MCIS_HD unsigned stored_group_size(const uchar* src, unsigned n0, unsigned n1)
{
    const Id* f = reinterpret_cast<const Id*>(src);
    return group_size<Id>(f[0], f[1], n0, n1);
}

// Writes the runs run[0 .. count-1] (consecutive runs of one stack, bottom
// first) with the top run's mapping and the vertex arrays; returns the bytes
// written.
template <class Id>
MCIS_HD unsigned write_group(uchar* dst, const bidomain<Id>* run, unsigned count, const Id (*current)[2],
                             const Id* left_vtx, unsigned n0, const Id* right_vtx, unsigned n1)
{
    const unsigned level = run[count - 1].level;
    Id* f = reinterpret_cast<Id*>(dst);
    f[0] = static_cast<Id>(count);
    f[1] = static_cast<Id>(level);
    Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        const bidomain<Id>& b = run[r];
        p[0] = b.left_start;
        p[1] = b.right_start;
        p[2] = b.left_count;
        p[3] = b.right_count;
        p[4] = b.flags;
        p[5] = b.level;
        p[6] = b.last_partner;
        p[7] = b.right_total;
    }
    for (unsigned i = 0; i < level; i++) {
        p[i] = current[i][0];
        p[level + i] = current[i][1];
    }
    p += 2 * level;
    for (unsigned i = 0; i < n0; i++)
        p[i] = left_vtx[i];
    p += n0;
    for (unsigned i = 0; i < n1; i++)
        p[i] = right_vtx[i];
    return group_size<Id>(count, level, n0, n1);
}

// The mapping size of the group's bottom node: the shallower, the more work
// it holds.
template <class Id>
MCIS_HD unsigned group_level(const uchar* src)
{
    return reinterpret_cast<const Id*>(src)[GROUP_HEADER_FIELDS + 5];
}

// The largest mapping size any node below the group may reach: over its
// runs, the largest level plus the bound of the run (record_bound, read from
// the stored fields).
template <class Id>
MCIS_HD unsigned group_bound(const uchar* src)
{
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[0];
    unsigned most = 0, level = 0, bound = 0;
    const Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        if (r == 0 || p[5] != level) {
            most = most > level + bound ? most : level + bound;
            level = p[5];
            bound = 0;
        }
        const unsigned right_count = p[3], right_total = p[7];
        const unsigned left = p[2] + (right_count != right_total ? 1u : 0u);
        bound += left < right_total ? left : right_total;
    }
    return most > level + bound ? most : level + bound;
}

// Pushes the group's records onto the stack in stored order (every run of
// it) and copies its mapping and vertex arrays. Returns the group's length.
template <class Id>
MCIS_HD unsigned read_group(const uchar* src, bidomain<Id>* domains, unsigned* domain_count, Id (*current)[2],
                            Id* left_vtx, unsigned n0, Id* right_vtx, unsigned n1)
{
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[0];
    const unsigned level = f[1];
    const Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        bidomain<Id>& b = domains[(*domain_count)++];
        b.left_start = p[0];
        b.right_start = p[1];
        b.left_count = p[2];
        b.right_count = p[3];
        b.flags = p[4];
        b.level = p[5];
        b.last_partner = p[6];
        b.right_total = p[7];
    }
    for (unsigned i = 0; i < level; i++) {
        current[i][0] = p[i];
        current[i][1] = p[level + i];
    }
    p += 2 * level;
    for (unsigned i = 0; i < n0; i++)
        left_vtx[i] = p[i];
    p += n0;
    for (unsigned i = 0; i < n1; i++)
        right_vtx[i] = p[i];
    return group_size<Id>(count, level, n0, n1);
}

// True when `length` bytes at src hold one well-formed group for graphs of
// n0 and n1 vertices: counts and ranges within the graphs, ids in range,
// runs bottom first with the top one at the group's level, and the length
// the fields announce. Groups from elsewhere (another machine) are checked
// before a search reads them.
template <class Id>
inline bool valid_group(const uchar* src, size_t length, unsigned n0, unsigned n1)
{
    const size_t header = sizeof(Id) * GROUP_HEADER_FIELDS;
    if (length < header || length % sizeof(Id) != 0)
        return false;
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[0], level = f[1], m = n0 < n1 ? n0 : n1;
    if (count == 0 || count > max_group_records<Id>(m) || level >= m
        || length != group_size<Id>(count, level, n0, n1))
        return false;
    const Id* p = f + GROUP_HEADER_FIELDS;
    unsigned run_level = 0, run_records = 0;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        const unsigned left_start = p[0], right_start = p[1], left_count = p[2], right_count = p[3];
        const unsigned right_total = p[7];
        const bool taken = right_count + 1 == right_total;
        if (r == 0 || p[5] != run_level) {
            if (r > 0 && p[5] < run_level)
                return false;
            run_level = p[5];
            run_records = 0;
        }
        // A record may be exhausted (an empty side, untaken): the search pops it.
        if (p[5] > level || ++run_records > m || (right_count != right_total && !taken)
            || left_start + left_count + (taken ? 1 : 0) > n0 || right_start + right_total > n1
            || p[4] > (DOMAIN_ADJACENT | DOMAIN_BRANCH_RIGHT) || ((p[4] & DOMAIN_BRANCH_RIGHT) && !taken)
            || (p[6] != no_vertex<Id>() && p[6] >= ((p[4] & DOMAIN_BRANCH_RIGHT) ? n0 : n1)))
            return false;
    }
    if (run_level != level)
        return false;
    for (unsigned i = 0; i < 2 * level; i++)
        if (p[i] >= (i < level ? n0 : n1))
            return false;
    p += 2 * level;
    for (unsigned i = 0; i < n0 + n1; i++)
        if (p[i] >= (i < n0 ? n0 : n1))
            return false;
    return true;
}
