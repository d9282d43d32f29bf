// The graph value, its degree ordering and the verifier.
#include "graph/ordering.h"

#include <cstdio>

namespace mcis {

graph::graph(int vertices)
{
    if (vertices < 0)
        throw input_error("negative number of vertices (" + std::to_string(vertices) + ").");
    if (vertices > max_vertices)
        throw input_error("graph has " + std::to_string(vertices) + " vertices; at most 64 are supported.");
    n = vertices;
}

void graph::add_edge(int v, int w)
{
    if (v < 0 || v >= n || w < 0 || w >= n)
        throw input_error("vertex " + std::to_string(v) + " lists neighbour " + std::to_string(w)
                          + ", but vertex ids run from 0 to " + std::to_string(n - 1) + ".");
    if (v == w) {
        loops |= 1ULL << v;
        return;
    }
    adjacency[v] |= 1ULL << w;
    adjacency[w] |= 1ULL << v;
}

int graph::degree(int v) const
{
    return __builtin_popcountll(adjacency[v]);
}

int graph::edge_count() const
{
    int sum = 0;
    for (int v = 0; v < n; v++)
        sum += degree(v);
    return sum / 2;
}

std::string check_mapping(const graph& g0, const graph& g1, const mapping& m)
{
    uint64_t used0 = 0, used1 = 0;
    char line[128];
    for (size_t i = 0; i < m.size(); i++) {
        const int v = m[i].first, w = m[i].second;
        if (v < 0 || v >= g0.n || w < 0 || w >= g1.n) {
            snprintf(line, sizeof line, "pair (%d, %d) names a vertex that does not exist\n", v, w);
            return line;
        }
        if ((used0 >> v) & 1u) {
            snprintf(line, sizeof line, "node %d of g0 used twice\n", v);
            return line;
        }
        if ((used1 >> w) & 1u) {
            snprintf(line, sizeof line, "node %d of g1 used twice\n", w);
            return line;
        }
        used0 |= 1ULL << v;
        used1 |= 1ULL << w;
        if (g0.has_loop(v) != g1.has_loop(w)) {
            snprintf(line, sizeof line, "g0:%d and g1:%d have different labels\n", v, w);
            return line;
        }
        for (size_t j = i + 1; j < m.size(); j++) {
            const int v2 = m[j].first, w2 = m[j].second;
            if (v2 < 0 || v2 >= g0.n || w2 < 0 || w2 >= g1.n)
                continue; // reported when pair j is checked
            if (g0.adjacent(v, v2) != g1.adjacent(w, w2)) {
                snprintf(line, sizeof line, "g0(%d-%d) is different than g1(%d-%d)\n", v, v2, w, w2);
                return line;
            }
        }
    }
    return "";
}

namespace graph_layer {

bool ascending_order_for(const graph& other)
{
    const int32_t n = other.n;
    return 2 * other.edge_count() > n * (n - 1) / 2;
}

graph order_by_degree(const graph& g, bool ascending, std::vector<int>& order)
{
    order.resize(g.n);
    for (int i = 0; i < g.n; i++)
        order[i] = i;
    // Stable insertion sort: vertices of equal degree keep their old relative order.
    for (int i = 1; i < g.n; i++) {
        for (int j = i; j > 0; j--) {
            const int before = g.degree(order[j - 1]);
            const int here = g.degree(order[j]);
            if (!(ascending ? before > here : before < here))
                break;
            std::swap(order[j - 1], order[j]);
        }
    }
    graph h(g.n);
    for (int i = 0; i < g.n; i++) {
        if (g.has_loop(order[i]))
            h.loops |= 1ULL << i;
        for (int j = 0; j < g.n; j++)
            if (g.adjacent(order[i], order[j]))
                h.adjacency[i] |= 1ULL << j;
    }
    return h;
}

} // namespace graph_layer
} // namespace mcis
