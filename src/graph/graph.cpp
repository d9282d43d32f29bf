#include "graph/graph.h"

#include <cstdlib>
#include <cstring>

static void* zalloc(size_t count, size_t size)
{
    // calloc(0, ...) may return null; ask for one element so a null always means no memory.
    void* p = calloc(count ? count : 1, size);
    if (!p)
        exit(255);
    return p;
}

graph_s* new_graph()
{
    return static_cast<graph_s*>(zalloc(1, sizeof(graph_s)));
}

void allocate_graph_arrays(graph_s* g, uchar n)
{
    g->n = n;
    g->label = static_cast<int32_t*>(zalloc(n, sizeof(int32_t)));
    g->adjmat = static_cast<uchar**>(zalloc(n, sizeof(uchar*)));
    for (int i = 0; i < n; i++)
        g->adjmat[i] = static_cast<uchar*>(zalloc(n, 1));
}

void add_edge(graph_s* g, int v, int w)
{
    if (v == w) {
        g->label[v] = 1;
        return;
    }
    g->adjmat[v][w] = 1;
    g->adjmat[w][v] = 1;
}

uint32_t* calculate_degrees(const graph_s* g)
{
    uint32_t* degree = static_cast<uint32_t*>(zalloc(g->n, sizeof(uint32_t)));
    for (int v = 0; v < g->n; v++)
        for (int w = 0; w < g->n; w++)
            if (g->adjmat[v][w])
                degree[v]++;
    return degree;
}

int32_t graph_edge_count(const graph_s* g)
{
    int32_t sum = 0;
    for (int v = 0; v < g->n; v++)
        sum += static_cast<int32_t>(g->degree[v]);
    return sum;
}

graph_s* induced_subgraph(const graph_s* g, const int* order)
{
    graph_s* h = new_graph();
    allocate_graph_arrays(h, g->n);
    for (int i = 0; i < g->n; i++) {
        h->label[i] = g->label[order[i]];
        for (int j = 0; j < g->n; j++)
            h->adjmat[i][j] = g->adjmat[order[i]][order[j]];
    }
    h->degree = calculate_degrees(h);
    return h;
}

graph_s* sort_vertices_by_degree(graph_s* g, bool ascending, int* order_out)
{
    int n = g->n;
    int* order = static_cast<int*>(zalloc(n, sizeof(int)));
    for (int i = 0; i < n; i++)
        order[i] = i;
    // Stable insertion sort: vertices of equal degree keep their old relative order.
    for (int i = 1; i < n; i++) {
        for (int j = i; j > 0; j--) {
            uint32_t before = g->degree[order[j - 1]];
            uint32_t here = g->degree[order[j]];
            bool swap_due = ascending ? before > here : before < here;
            if (!swap_due)
                break;
            int t = order[j - 1];
            order[j - 1] = order[j];
            order[j] = t;
        }
    }
    graph_s* sorted = induced_subgraph(g, order);
    if (order_out)
        memcpy(order_out, order, sizeof(int) * n);
    free(order);
    free_graph(g);
    return sorted;
}

void free_graph(graph_s* g)
{
    if (!g)
        return;
    if (g->adjmat)
        for (int i = 0; i < g->n; i++)
            free(g->adjmat[i]);
    free(g->adjmat);
    free(g->label);
    free(g->degree);
    free(g);
}
