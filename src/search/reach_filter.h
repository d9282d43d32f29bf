// Connected mode's reach, for masks of W words. A connected mapping grows
// only by vertices joined to it, so below a node a vertex of a class can be
// matched only if it is reached from the mapping through vertices of the
// node's classes (on its own side): from those of the classes adjacent to
// the mapping, along edges (plane 0 of the rows, "related at all" for
// multiway pairs) to vertices of any class. Every vertex a connected
// extension adds is so reached, since the path that joins it to the
// mapping runs through vertices that the extension adds too.
//
// Invariant: the vertices that leave are matched by no connected mapping
// below the node (deeper, the mapping grows only by reached vertices and
// the classes only shrink, so what is not reached now never is), and the
// node is cut only when the classes' smaller sides, counted over the
// reached vertices, cannot beat the best. On sparse pairs (a molecule's
// bonds) most vertices of the classes far from the mapping are cut off from
// it by vertices that have no partner, and the bound of the smaller sides
// sees none of that.
#pragma once

#include "search/masks.h"

// The vertices of one side reached from the mapping: those of the adjacent
// classes, then their neighbours in any class, until no more are reached.
template <unsigned W>
MCIS_HD void reached_side(const mask_domain<W>* run, unsigned length, bool right, const uint64_t* rows, uint64_t* reach)
{
    uint64_t candidates[W], frontier[W];
    for (unsigned k = 0; k < W; k++)
        candidates[k] = reach[k] = 0;
    for (unsigned c = 0; c < length; c++) {
        const uint64_t* side = right ? run[c].right : run[c].left;
        for (unsigned k = 0; k < W; k++) {
            candidates[k] |= side[k];
            if (is_adjacent(run[c]))
                reach[k] |= side[k];
        }
    }
    for (unsigned k = 0; k < W; k++)
        frontier[k] = reach[k];
    for (bool grown = true; grown;) {
        uint64_t next[W];
        for (unsigned k = 0; k < W; k++)
            next[k] = 0;
        for (unsigned i = 0; i < W; i++)
            for (uint64_t vs = frontier[i]; vs; vs &= vs - 1) {
                const uint64_t* row = rows + static_cast<size_t>(64 * i + mask_first(vs)) * W;
                for (unsigned k = 0; k < W; k++)
                    next[k] |= row[k];
            }
        grown = false;
        for (unsigned k = 0; k < W; k++) {
            frontier[k] = next[k] & candidates[k] & ~reach[k];
            reach[k] |= frontier[k];
            grown = grown || frontier[k] != 0;
        }
    }
}

// The reach on a new node's run (all records untaken) of level `level` and
// bound level + *sum: the vertices not reached leave their classes, and the
// records they empty go. Returns false when what is left cannot beat
// best_size; *length and *sum describe what is left.
template <unsigned W>
MCIS_HD bool reach_filter(mask_domain<W>* run, unsigned* length, unsigned* sum, unsigned level, unsigned best_size,
                          const uint64_t* rows0, const uint64_t* rows1)
{
    bool all_adjacent = true;
    for (unsigned c = 0; c < *length && all_adjacent; c++)
        all_adjacent = is_adjacent(run[c]);
    if (level == 0 || all_adjacent) // no mapping to reach from, or every vertex is joined to it
        return level + *sum > best_size;
    uint64_t reach0[W], reach1[W];
    reached_side<W>(run, *length, false, rows0, reach0);
    reached_side<W>(run, *length, true, rows1, reach1);
    *sum = keep_vertices<W>(run, length, reach0, reach1);
    return *length > 0 && level + *sum > best_size;
}
