// Graph record, edge insertion, degree computation and degree ordering.
#pragma once

#include <cstdint>

typedef unsigned char uchar;

// One undirected graph. adjmat is symmetric with a zero diagonal; a self-loop
// is recorded in label, never in the matrix. All arrays hold n entries.
struct graph_s {
    uchar n;
    uchar** adjmat;
    int32_t* label;
    uint32_t* degree;
};

// Allocates an empty, zero-filled record (n = 0, no arrays).
graph_s* new_graph();

// Allocates the zero-filled arrays of a record of n vertices.
void allocate_graph_arrays(graph_s* g, uchar n);

void add_edge(graph_s* g, int v, int w);
uint32_t* calculate_degrees(const graph_s* g);
int32_t graph_edge_count(const graph_s* g);
graph_s* induced_subgraph(const graph_s* g, const int* order);

// Returns the degree-ordered copy of g and releases g. When order_out is not
// null it receives the permutation: new vertex i is old vertex order_out[i].
graph_s* sort_vertices_by_degree(graph_s* g, bool ascending, int* order_out = nullptr);

void free_graph(graph_s* g);
