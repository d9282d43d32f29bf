// Run set-up: read both graphs, order them by degree, fill the search inputs.
#pragma once

#include "graph/graph.h"
#include "search/hd.h"

struct run_graphs {
    graph_s* g0;
    graph_s* g1;
    // Ordered vertex i of g0 is vertex order0[i] of the first input file; likewise g1.
    int order0[MAX_GRAPH_SIZE];
    int order1[MAX_GRAPH_SIZE];
};

// Each graph's direction follows the density of the other: ascending (lowest
// degree first) exactly when the other graph has more than half of all
// possible edges.
bool ascending_order_for(const graph_s* other);

void setup_run(run_graphs* r);
// Copies the ordered graphs into n0, n1, adjmat0, adjmat1, label0, label1.
void fill_search_inputs(const graph_s* g0, const graph_s* g1);
