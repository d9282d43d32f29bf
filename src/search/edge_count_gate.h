// Which nodes a thread tests by its classes' edges (edge_count.h). Counting
// a class's degrees costs a popcount a vertex, a few nodes' work for a whole
// run, and a cut there saves most where the test cuts often: on pairs of
// different densities. Where it rarely cuts (pairs of one density, whose
// classes' sides hold about as many edges) its cuts are mostly of nodes the
// search would soon have left. So a thread tests every node while at least
// one test in EDGE_COUNT_PAYS cuts, and one node in EDGE_COUNT_SAMPLE
// otherwise, to see when that changes. Any choice of nodes is sound: the
// test only cuts nodes that cannot beat the best.
#pragma once

#include "util/hd.h"

#define EDGE_COUNT_PAYS 3u
#define EDGE_COUNT_SAMPLE 16u
// Tests remembered: the counts halve beyond this, to follow the search.
#define EDGE_COUNT_WINDOW 1024u

// A thread's record of what its tests cut.
struct edge_count_gate {
    unsigned tests, cuts, passed;

    // Whether to test this node.
    MCIS_HD bool open()
    {
        if (cuts * EDGE_COUNT_PAYS >= tests)
            return true;
        return ++passed % EDGE_COUNT_SAMPLE == 0;
    }

    MCIS_HD void note(bool cut)
    {
        tests++;
        cuts += cut ? 1u : 0u;
        if (tests >= EDGE_COUNT_WINDOW) {
            tests /= 2;
            cuts /= 2;
        }
    }
};
