// Byte layouts exchanged between the host search and the device kernel:
// subproblem records, groups, and solution slots. The writer and the reader of
// each layout live here side by side and nowhere else.
//
// Record (L = level of the node): left_start, right_start, left_count,
// right_count, adjacent, level; L g0 ids of the mapping; L g1 ids; the whole
// left_vtx (n0 bytes); the whole right_vtx (n1 bytes).
//
// Slot (one per block, max_sol_size bytes): size s, s g0 ids, s g1 ids.
#pragma once

#include "search/bidomain.h"

#define N_BLOCKS 64
#define BLOCK_SIZE 512
#define GROUPS_PER_BATCH (N_BLOCKS * BLOCK_SIZE)
#define RECORD_HEADER_SIZE 6

MCIS_HD unsigned subproblem_record_size(unsigned level, unsigned n0, unsigned n1)
{
    return RECORD_HEADER_SIZE + 2 * level + n0 + n1;
}

MCIS_HD unsigned solution_slot_size(unsigned n0, unsigned n1)
{
    return 2 * (n0 < n1 ? n0 : n1) + 1;
}

// Writes one record for an untaken bidomain of a node at level b.level; returns its length.
MCIS_HD unsigned write_subproblem_record(uchar* dst, const bidomain& b, const uchar (*current)[2],
                                         const uchar* left_vtx, unsigned n0, const uchar* right_vtx, unsigned n1)
{
    const unsigned level = b.level;
    dst[0] = b.left_start;
    dst[1] = b.right_start;
    dst[2] = b.left_count;
    dst[3] = b.right_count;
    dst[4] = b.adjacent;
    dst[5] = b.level;
    uchar* p = dst + RECORD_HEADER_SIZE;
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
    return subproblem_record_size(level, n0, n1);
}

// Rebuilds one record: pushes its bidomain (untaken, last_w 255) and copies
// its mapping and vertex arrays. Returns the record's own length.
MCIS_HD unsigned read_subproblem_record(const uchar* src, bidomain* domains, unsigned* domain_count,
                                        uchar (*current)[2], uchar* left_vtx, unsigned n0,
                                        uchar* right_vtx, unsigned n1)
{
    add_bidomain(domains, domain_count, src[0], src[1], src[2], src[3], src[4], src[5]);
    const unsigned level = src[5];
    const uchar* p = src + RECORD_HEADER_SIZE;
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
    return subproblem_record_size(level, n0, n1);
}

// End offset of group t: the next group's start, or used_args_size for the
// batch's last group. args_i is never read at n_groups or beyond.
MCIS_HD unsigned group_end_offset(unsigned t, unsigned n_groups, const unsigned* args_i, unsigned used_args_size)
{
    return t + 1 < n_groups ? args_i[t + 1] : used_args_size;
}

// Loads group t onto an empty stack. Returns the number of records read.
MCIS_HD unsigned read_group(const uchar* args, const unsigned* args_i, unsigned t, unsigned n_groups,
                            unsigned used_args_size, bidomain* domains, unsigned* domain_count,
                            uchar (*current)[2], uchar* left_vtx, unsigned n0, uchar* right_vtx, unsigned n1)
{
    const unsigned end = group_end_offset(t, n_groups, args_i, used_args_size);
    unsigned records = 0;
    for (unsigned o = args_i[t]; o < end && o < used_args_size; records++)
        o += read_subproblem_record(args + o, domains, domain_count, current, left_vtx, n0, right_vtx, n1);
    return records;
}

MCIS_HD void write_solution_slot(uchar* slot, const uchar (*mapping)[2], uchar size)
{
    slot[0] = size;
    for (unsigned j = 0; j < size; j++) {
        slot[1 + j] = mapping[j][0];
        slot[1 + size + j] = mapping[j][1];
    }
}

// Returns the slot's size and copies its pairs into mapping.
MCIS_HD uchar read_solution_slot(const uchar* slot, uchar (*mapping)[2])
{
    const uchar size = slot[0];
    for (unsigned j = 0; j < size; j++) {
        mapping[j][0] = slot[1 + j];
        mapping[j][1] = slot[1 + size + j];
    }
    return size;
}
