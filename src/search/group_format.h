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
#include "search/bound.h"

// GCC cannot see that the root group (level 0, no mapping) copies no pairs,
// and warns about the mapping copies below: the warning is off for this
// header's code alone.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

// The fields of a group's header, and of each stored record (in the order
// of bidomain's members). Code that reads or writes groups names them, and
// reads a stored record through stored_record, never by its offsets.
enum group_header_field : unsigned { GROUP_RECORDS, GROUP_LEVEL, GROUP_HEADER_FIELDS };
enum record_field : unsigned {
    RECORD_LEFT_START,
    RECORD_RIGHT_START,
    RECORD_LEFT_COUNT,
    RECORD_RIGHT_COUNT,
    RECORD_FLAGS,
    RECORD_LEVEL,
    RECORD_LAST_PARTNER,
    RECORD_RIGHT_TOTAL,
    RECORD_FIELDS
};

// The record stored at p, as the record it is (its bound, its predicates).
template <class Id>
MCIS_HD bidomain<Id> stored_record(const Id* p)
{
    bidomain<Id> b;
    b.left_start = p[RECORD_LEFT_START];
    b.right_start = p[RECORD_RIGHT_START];
    b.left_count = p[RECORD_LEFT_COUNT];
    b.right_count = p[RECORD_RIGHT_COUNT];
    b.flags = p[RECORD_FLAGS];
    b.level = p[RECORD_LEVEL];
    b.last_partner = p[RECORD_LAST_PARTNER];
    b.right_total = p[RECORD_RIGHT_TOTAL];
    return b;
}

template <class Id>
MCIS_HD void store_record(Id* p, const bidomain<Id>& b)
{
    p[RECORD_LEFT_START] = b.left_start;
    p[RECORD_RIGHT_START] = b.right_start;
    p[RECORD_LEFT_COUNT] = b.left_count;
    p[RECORD_RIGHT_COUNT] = b.right_count;
    p[RECORD_FLAGS] = b.flags;
    p[RECORD_LEVEL] = b.level;
    p[RECORD_LAST_PARTNER] = b.last_partner;
    p[RECORD_RIGHT_TOTAL] = b.right_total;
}

// Bytes of a group.
template <class Id>
MCIS_HD unsigned group_size(unsigned records, unsigned level, unsigned n0, unsigned n1)
{
    return static_cast<unsigned>(sizeof(Id)) * (GROUP_HEADER_FIELDS + RECORD_FIELDS * records + 2 * level + n0 + n1);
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
    return group_size<Id>(f[GROUP_RECORDS], f[GROUP_LEVEL], n0, n1);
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
    f[GROUP_RECORDS] = static_cast<Id>(count);
    f[GROUP_LEVEL] = static_cast<Id>(level);
    Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS)
        store_record(p, run[r]);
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
    return reinterpret_cast<const Id*>(src)[GROUP_HEADER_FIELDS + RECORD_LEVEL];
}

// The largest mapping size any node below the group may reach: over its
// runs, the largest level plus the bound of the run (the stored records'
// record_bound).
template <class Id>
MCIS_HD unsigned group_bound(const uchar* src)
{
    const Id* f = reinterpret_cast<const Id*>(src);
    const unsigned count = f[GROUP_RECORDS];
    unsigned most = 0, level = 0, bound = 0;
    const Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        const bidomain<Id> b = stored_record(p);
        if (r == 0 || b.level != level) {
            most = most > level + bound ? most : level + bound;
            level = b.level;
            bound = 0;
        }
        bound += record_bound(b);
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
    const unsigned count = f[GROUP_RECORDS];
    const unsigned level = f[GROUP_LEVEL];
    const Id* p = f + GROUP_HEADER_FIELDS;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS)
        domains[(*domain_count)++] = stored_record(p);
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
    const unsigned count = f[GROUP_RECORDS], level = f[GROUP_LEVEL], m = n0 < n1 ? n0 : n1;
    if (count == 0 || count > max_group_records<Id>(m) || level >= m || length != group_size<Id>(count, level, n0, n1))
        return false;
    const Id* p = f + GROUP_HEADER_FIELDS;
    unsigned run_level = 0, run_records = 0;
    for (unsigned r = 0; r < count; r++, p += RECORD_FIELDS) {
        const bidomain<Id> b = stored_record(p);
        const unsigned left_start = b.left_start, right_start = b.right_start, left_count = b.left_count;
        const unsigned right_count = b.right_count, right_total = b.right_total, flags = b.flags;
        const bool taken = right_count + 1 == right_total;
        if (r == 0 || b.level != run_level) {
            if (r > 0 && b.level < run_level)
                return false;
            run_level = b.level;
            run_records = 0;
        }
        // A record may be exhausted (an empty side, untaken): the search pops it.
        if (b.level > level || ++run_records > m || (right_count != right_total && !taken)
            || left_start + left_count + (taken ? 1 : 0) > n0 || right_start + right_total > n1
            || flags > (DOMAIN_ADJACENT | DOMAIN_BRANCH_RIGHT) || ((flags & DOMAIN_BRANCH_RIGHT) && !taken)
            || (b.last_partner != no_vertex<Id>() && b.last_partner >= ((flags & DOMAIN_BRANCH_RIGHT) ? n0 : n1)))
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

#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif
