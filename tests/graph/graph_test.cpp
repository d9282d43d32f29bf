#include <gtest/gtest.h>

#include <vector>

#include "graph/ordering.h"

using mcis::graph;
using mcis::graph_layer::ascending_order_for;
using mcis::graph_layer::order_by_degree;

namespace {

graph make_graph(int n, const std::vector<std::pair<int, int>>& edges)
{
    graph g(n);
    for (auto [v, w] : edges)
        g.add_edge(v, w);
    return g;
}

TEST(GraphValue, EdgesLoopsAndDegrees)
{
    graph g = make_graph(4, {{0, 1}, {1, 0}, {0, 1}, {2, 2}, {1, 3}});
    EXPECT_TRUE(g.adjacent(0, 1) && g.adjacent(1, 0));
    EXPECT_FALSE(g.adjacent(2, 2)) << "a self-loop stays out of the rows";
    EXPECT_TRUE(g.has_loop(2));
    EXPECT_FALSE(g.has_loop(0));
    EXPECT_EQ(g.degree(0), 1) << "an edge listed twice is one edge";
    EXPECT_EQ(g.degree(1), 2);
    EXPECT_EQ(g.edge_count(), 2);
    EXPECT_EQ(make_graph(3, {{0, 1}, {1, 2}, {2, 0}}).edge_count(), 3);
}

// An undirected graph holds its rows once: its arcs are the adjacency rows
// until an arc without its reverse comes, and the arcs it reads stay the
// arcs given, whichever way the graph was made (edges, arcs, files, the
// degree order).
TEST(GraphValue, ArcsShareTheRowsWhileEveryArcHasItsReverse)
{
    graph g = make_graph(4, {{0, 1}, {1, 2}, {3, 3}});
    EXPECT_TRUE(g.arcs.empty());
    EXPECT_TRUE(g.has_arc(0, 1) && g.has_arc(1, 0) && g.has_arc(3, 3) && !g.has_arc(0, 2));
    g.add_arc(2, 1); // its reverse is there: still symmetric
    EXPECT_TRUE(g.arcs.empty());
    g.add_arc(2, 3);
    ASSERT_EQ(g.arcs.size(), g.adjacency.size());
    EXPECT_TRUE(g.has_arc(2, 3) && !g.has_arc(3, 2) && g.adjacent(3, 2));
    EXPECT_TRUE(g.has_arc(0, 1) && g.has_arc(1, 0) && g.has_arc(1, 2));
    g.share_symmetric_arcs(); // 2->3 has no reverse: the rows stay
    EXPECT_FALSE(g.arcs.empty());
    g.add_arc(3, 2);
    g.share_symmetric_arcs();
    EXPECT_TRUE(g.arcs.empty());
    // Arc by arc, both ways: one set of rows, and the same arcs in the
    // degree order.
    graph h(3);
    h.add_arc(0, 1, 7);
    h.add_arc(1, 0, 8);
    h.share_symmetric_arcs();
    EXPECT_TRUE(h.arcs.empty());
    EXPECT_EQ(h.arc_label(0, 1), 7u);
    EXPECT_EQ(h.arc_label(1, 0), 8u);
    graph one_way(3);
    one_way.add_arc(0, 1);
    std::vector<int> order;
    const graph ordered = order_by_degree(one_way, false, order);
    int v = -1, w = -1;
    for (int i = 0; i < 3; i++) {
        v = order[i] == 0 ? i : v;
        w = order[i] == 1 ? i : w;
    }
    EXPECT_TRUE(ordered.has_arc(v, w) && !ordered.has_arc(w, v));
}

TEST(GraphValue, OutOfRangeInputIsRefused)
{
    EXPECT_THROW(graph(mcis::graph_vertex_limit + 1), mcis::input_error);
    EXPECT_EQ(graph(65).n, 65);
    EXPECT_THROW(graph(-1), mcis::input_error);
    graph g(3);
    EXPECT_THROW(g.add_edge(0, 3), mcis::input_error);
    EXPECT_THROW(g.add_edge(-1, 0), mcis::input_error);
    try {
        g.add_edge(1, 7);
    } catch (const mcis::input_error& e) {
        EXPECT_STREQ(e.what(), "vertex 1 lists neighbour 7, but vertex ids run from 0 to 2.");
    }
    EXPECT_NO_THROW(graph(64).add_edge(63, 0));
}

// Degrees 1, 0, 2, 1 (edges 0-2, 2-3, a loop at 3): ascending and descending
// orders are stable, and rows and loops follow their vertices.
TEST(DegreeOrdering, StableInBothDirections)
{
    struct {
        bool ascending;
        std::vector<int> order;
    } cases[] = {{true, {1, 0, 3, 2}}, {false, {2, 0, 3, 1}}};
    for (const auto& c : cases) {
        graph g = make_graph(4, {{0, 2}, {2, 3}, {3, 3}});
        std::vector<int> order;
        graph s = order_by_degree(g, c.ascending, order);
        ASSERT_EQ(order, c.order);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(s.has_loop(i), order[i] == 3);
            for (int j = 0; j < 4; j++)
                EXPECT_EQ(s.adjacent(i, j), g.adjacent(order[i], order[j])) << i << "," << j;
        }
    }
    std::vector<int> order;
    EXPECT_EQ(order_by_degree(graph(0), true, order).n, 0);
}

// The other graph's density decides the direction: ascending exactly when it
// has more than half of all possible edges.
TEST(DegreeOrdering, DirectionRule)
{
    EXPECT_TRUE(ascending_order_for(make_graph(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}))) << "12 > 6";
    EXPECT_FALSE(ascending_order_for(graph(4))) << "0 is not > 6";
    EXPECT_FALSE(ascending_order_for(make_graph(4, {{0, 1}, {1, 2}, {2, 3}}))) << "6 is not > 6";
    EXPECT_TRUE(ascending_order_for(make_graph(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}))) << "8 > 6";
    EXPECT_FALSE(ascending_order_for(graph(1))) << "a one-vertex graph has no degree sum";
}

} // namespace
