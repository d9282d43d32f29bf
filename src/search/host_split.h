// The host half of the search: the root group, and the expansion of groups
// into the groups one level deeper, for devices that want many groups at once.
#pragma once

#include <cstddef>
#include <vector>

#include "search/group_format.h"

namespace mcis::search {

struct host_inputs {
    const uchar* adjmat0; // row stride MAX_GRAPH_SIZE
    const uchar* adjmat1;
    const uchar* label0;  // the code of each vertex's key (labels, self-loop)
    const uchar* label1;
    unsigned n0, n1;
    bool connected;
    bool multiway;        // relation codes beyond 0 and 1
};

struct host_groups {
    std::vector<uchar> bytes;
    std::vector<unsigned> offsets;
    void add(const uchar* group, unsigned length)
    {
        offsets.push_back(static_cast<unsigned>(bytes.size()));
        bytes.insert(bytes.end(), group, group + length);
    }
};

// The best mapping the host has met while expanding.
struct host_best {
    unsigned size = 0;
    uchar pairs[MAX_GRAPH_SIZE][2];
};

// The root node: one bidomain per vertex key (label, self-loop) that occurs
// in both graphs, as one group. None when no vertex can be paired.
void write_root_group(const host_inputs& in, host_groups& out);

// Replaces the groups by the nodes one level deeper, until there are at least
// `wanted` or `max_seconds` have passed (groups not yet expanded stay as they
// are). Nodes that cannot beat best.size are dropped; mappings met on the way
// raise best. Returns the search steps taken.
unsigned long long expand_groups(const host_inputs& in, host_groups& groups, size_t wanted, double max_seconds,
                                 host_best& best);

} // namespace mcis::search
