// The host half of the search: the root group, and the expansion of groups
// into the groups one level deeper, for devices that want many groups at once.
#pragma once

#include <cstddef>
#include <vector>

#include "search/group_list.h"
#include "search/search_step.h"
#include "search/split.h"
#include "search/tactics.h"
#include "util/stop.h"
#include "util/tuning.h"

namespace mcis::search {

using tuning::host_groups_bytes;

struct host_inputs {
    relation_matrices matrices;
    const uchar* key0; // the code of each vertex's key (labels, self-loop)
    const uchar* key1;
    search_tactics tactics; // connected mode and the search's measures
    bool wide;              // 16-bit ids (graphs of more than 254 vertices)
};

// The best mapping the host has met while expanding: pair i is
// (pairs[2i], pairs[2i+1]).
struct host_best {
    unsigned size = 0;
    std::vector<unsigned> pairs;
    unsigned known = 0; // a size known elsewhere: prune against it as well

    // The size a node must beat.
    unsigned floor() const { return size > known ? size : known; }
};

// The root node: one bidomain per vertex key (label, self-loop) that occurs
// in both graphs, as one group. None when no vertex can be paired.
void write_root_group(const host_inputs& in, group_list& out);

// Sets best to one pair of the root group when best is empty: the first
// vertices of a class (its two sides share their key, so any of its pairs is
// a mapping). Nothing when the root has no class.
void take_first_pair(const host_inputs& in, const group_list& root, host_best& best);

// Expands the groups, level by level, while their nodes have symmetry left:
// a branch that an automorphism of either graph (fixing the node's mapping,
// keeping its free vertices) maps onto a branch already taken is skipped,
// and a vertex left unmatched takes its images with it. Stops at
// `max_groups` groups, after `max_seconds` (between two groups; a nauty
// call then running ends early) or when the run's `stop` is requested (at
// once). Without symmetry (or without nauty in the build) the groups stay
// as they are.
//
// Whenever these passes return, the groups hold the whole of the tree that
// is left: a group whose expansion was stopped part-way stays as it was.
search_counts expand_by_symmetry(const host_inputs& in, group_list& groups, size_t max_groups,
                                 const util::stop_condition& stop, double max_seconds, host_best& best);

// Replaces the groups by the nodes one level deeper, until there are at least
// `wanted`, `max_seconds` have passed (between two groups) or `stop` is
// requested (at once; groups not yet expanded stay as they are). Nodes that
// cannot beat best.size are dropped; mappings met on the way raise best.
// Returns the search steps and branches taken.
search_counts expand_groups(const host_inputs& in, group_list& groups, size_t wanted, const util::stop_condition& stop,
                            double max_seconds, host_best& best);

// The largest mapping size that any node below the groups may reach: the
// deepest of level + bound over them (0 when there are none).
unsigned groups_bound(const group_list& groups, bool wide);

} // namespace mcis::search
