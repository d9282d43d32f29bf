// The byte layout of a subproblem group, the unit of work that the host, the
// scheduler and every device thread exchange. The writer and the reader live
// here side by side and nowhere else; both compilers build them.
//
// A group is one run of bidomains of a search node (all records of one level
// on a stack), with the node's mapping and vertex arrays:
//
//   offset 0            record count c (1 to 64)
//   offset 1            level L (the mapping size of the node)
//   offset 2            c records of 8 bytes, bottom of the run first:
//                       left_start, right_start, left_count, right_count,
//                       adjacent, level, last_w, right_total
//   offset 2 + 8c       L g0 ids of the mapping, then L g1 ids
//   then                left_vtx (n0 bytes), right_vtx (n1 bytes)
//
// Records keep their whole state, so a run whose top record is taken (a
// vertex part-way through its partners) resumes exactly where it stood: that
// is how a thread hands back the untried branches of its stack.
#pragma once

#include "search/bidomain.h"

// GCC cannot see that a level stays below MAX_GRAPH_SIZE and warns about the
// mapping copies below.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#define GROUP_HEADER_SIZE 2
#define RECORD_SIZE 8

MCIS_HD unsigned group_size(unsigned records, unsigned level, unsigned n0, unsigned n1)
{
    return GROUP_HEADER_SIZE + RECORD_SIZE * records + 2 * level + n0 + n1;
}

// Length of the group stored at src.
MCIS_HD unsigned stored_group_size(const uchar* src, unsigned n0, unsigned n1)
{
    return group_size(src[0], src[1], n0, n1);
}

// Writes the run domains[0 .. count-1] (all of one level) with the node's
// mapping and vertex arrays; returns the bytes written.
MCIS_HD unsigned write_group(uchar* dst, const bidomain* run, unsigned count, const uchar (*current)[2],
                             const uchar* left_vtx, unsigned n0, const uchar* right_vtx, unsigned n1)
{
    const unsigned level = run[0].level;
    dst[0] = static_cast<uchar>(count);
    dst[1] = static_cast<uchar>(level);
    uchar* p = dst + GROUP_HEADER_SIZE;
    for (unsigned r = 0; r < count; r++, p += RECORD_SIZE) {
        const bidomain& b = run[r];
        p[0] = b.left_start;
        p[1] = b.right_start;
        p[2] = b.left_count;
        p[3] = b.right_count;
        p[4] = b.adjacent;
        p[5] = b.level;
        p[6] = b.last_w;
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
    return group_size(count, level, n0, n1);
}

// Pushes the group's records onto the stack in stored order and copies its
// mapping and vertex arrays. Returns the group's length.
MCIS_HD unsigned read_group(const uchar* src, bidomain* domains, unsigned* domain_count, uchar (*current)[2],
                            uchar* left_vtx, unsigned n0, uchar* right_vtx, unsigned n1)
{
    const unsigned count = src[0];
    const unsigned level = src[1];
    const uchar* p = src + GROUP_HEADER_SIZE;
    for (unsigned r = 0; r < count; r++, p += RECORD_SIZE) {
        bidomain& b = domains[(*domain_count)++];
        b.left_start = p[0];
        b.right_start = p[1];
        b.left_count = p[2];
        b.right_count = p[3];
        b.adjacent = p[4];
        b.level = p[5];
        b.last_w = p[6];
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
    return group_size(count, level, n0, n1);
}

// Length of the run of records of one level that starts at domains[from].
MCIS_HD unsigned run_length(const bidomain* domains, unsigned count, unsigned from)
{
    unsigned end = from;
    while (end < count && domains[end].level == domains[from].level)
        end++;
    return end - from;
}
