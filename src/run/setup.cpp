/*
 * Loads both graphs, orders them by degree and copies them into the flat global arrays the search
 * reads. The command line must be parsed before setup_run, which takes the format and file names
 * from `arguments`.
 */
#include "run/setup.h"

#include <cstring>

#include "graph/readers.h"
#include "run/run_state.h"

bool ascending_order_for(const graph_s* other)
{
    int32_t n = other->n;
    // The comparison is strict: for n = 5 the limit is 10, so a count of 10 gives false and 11
    // gives true.
    return graph_edge_count(other) > n * (n - 1) / 2;
}

void fill_search_inputs(const graph_s* g0, const graph_s* g1)
{
    n0 = g0->n;
    n1 = g1->n;
    // Cells beyond n0 or n1 stay zero, as the loops below fill just the used corner.
    memset(adjmat0, 0, sizeof adjmat0);
    memset(adjmat1, 0, sizeof adjmat1);
    for (int i = 0; i < n0; i++) {
        label0[i] = g0->label[i] ? 1 : 0;
        for (int j = 0; j < n0; j++)
            adjmat0[i * MAX_GRAPH_SIZE + j] = g0->adjmat[i][j];
    }
    for (int i = 0; i < n1; i++) {
        label1[i] = g1->label[i] ? 1 : 0;
        for (int j = 0; j < n1; j++)
            adjmat1[i * MAX_GRAPH_SIZE + j] = g1->adjmat[i][j];
    }
}

void setup_run(run_graphs* r)
{
    const char format = arguments.lad ? 'L' : 'B';
    print_binary_header = !arguments.json;
    r->g0 = new_graph();
    readGraph(arguments.filename1, r->g0, format);
    r->g1 = new_graph();
    readGraph(arguments.filename2, r->g1, format);
    // g1's density decides g0's direction; ordering keeps n and the degree
    // sum, so g0's test gives the same answer after g0 is ordered.
    r->g0 = sort_vertices_by_degree(r->g0, ascending_order_for(r->g1), r->order0);
    r->g1 = sort_vertices_by_degree(r->g1, ascending_order_for(r->g0), r->order1);
    fill_search_inputs(r->g0, r->g1);
}
