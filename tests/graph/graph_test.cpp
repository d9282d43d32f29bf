#include <gtest/gtest.h>

#include <random>
#include <set>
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
    // Edge 0-1 comes three times and once reversed, yet counts once. With 1-3 that makes two
    // edges, as the loop at 2 is left out of edge_count.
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

// The same edges, loops and arcs given to a graph held as rows and to one
// held as lists read the same through every accessor and in the degree
// order (which makes rows of either), for undirected and directed graphs.
TEST(GraphValue, RowsAndListsHoldTheSameGraph)
{
    std::mt19937 rng(11);
    for (const bool directed : {false, true}) {
        SCOPED_TRACE(directed ? "directed" : "undirected");
        const int n = 70;
        graph rows(n, mcis::graph_storage::rows), lists(n, mcis::graph_storage::lists);
        std::set<std::pair<int, int>> given; // arcs, both ways for an edge
        for (int k = 0; k < 400; k++) {
            const int v = static_cast<int>(rng() % n), w = static_cast<int>(rng() % n);
            for (graph* g : {&rows, &lists})
                directed ? g->add_arc(v, w) : g->add_edge(v, w);
            given.insert({v, w});
            if (!directed)
                given.insert({w, v});
        }
        for (graph* g : {&rows, &lists})
            g->share_symmetric_arcs();
        ASSERT_TRUE(lists.lists_form() && !rows.lists_form());
        EXPECT_TRUE(lists.adjacency.empty() && rows.neighbours.empty());
        EXPECT_EQ(lists.has_own_arcs(), directed);
        EXPECT_EQ(rows.edge_count(), lists.edge_count());
        for (int v = 0; v < n; v++) {
            EXPECT_EQ(rows.degree(v), lists.degree(v)) << v;
            EXPECT_EQ(rows.has_loop(v), given.count({v, v}) > 0);
            EXPECT_EQ(lists.has_loop(v), given.count({v, v}) > 0);
            for (const bool arcs_only : {false, true}) {
                std::vector<int> from_rows, from_lists;
                rows.for_each_neighbour(
                    v, [&](int u) { from_rows.push_back(u); }, arcs_only);
                lists.for_each_neighbour(
                    v, [&](int u) { from_lists.push_back(u); }, arcs_only);
                EXPECT_EQ(from_rows, from_lists) << v;
            }
            for (int u = 0; u < n; u++) {
                const bool arc = given.count({v, u}) > 0, edge = u != v && (arc || given.count({u, v}) > 0);
                EXPECT_EQ(rows.has_arc(v, u), arc);
                EXPECT_EQ(lists.has_arc(v, u), arc);
                EXPECT_EQ(lists.adjacent(v, u), edge);
            }
        }
        std::vector<int> order_rows, order_lists;
        const graph a = order_by_degree(rows, true, order_rows), b = order_by_degree(lists, true, order_lists);
        EXPECT_EQ(order_rows, order_lists);
        EXPECT_EQ(a.adjacency, b.adjacency);
        EXPECT_EQ(a.arcs, b.arcs);
        EXPECT_EQ(a.loops, b.loops);
    }
}

// Automatic storage: lists beyond graph_rows_up_to vertices, in memory in
// proportion to the edges, and rows for good once the lists would take more
// than half of what rows take; the edges stay the same through the move.
TEST(GraphValue, AutomaticStorageFollowsTheEdges)
{
    EXPECT_FALSE(graph(mcis::graph_rows_up_to).lists_form());
    const int n = mcis::graph_rows_up_to + 1;
    graph g(n);
    ASSERT_TRUE(g.lists_form());
    EXPECT_TRUE(g.adjacency.empty());
    std::mt19937 rng(5);
    std::set<std::pair<int, int>> edges;
    bool moved = false;
    // Rows of 4,097 vertices take 2.1 MB; lists pass half of that near
    // 120,000 edges.
    while (edges.size() < 200000) {
        const int v = static_cast<int>(rng() % n), w = static_cast<int>(rng() % n);
        if (v == w)
            continue;
        g.add_edge(v, w);
        edges.insert({std::min(v, w), std::max(v, w)});
        if (!moved && !g.lists_form()) {
            moved = true;
            EXPECT_GT(edges.size(), 100000u);
            EXPECT_LT(edges.size(), 140000u);
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(g.neighbours.empty());
    EXPECT_EQ(g.edge_count(), static_cast<long long>(edges.size()));
    for (int k = 0; k < 20000; k++) {
        const int v = static_cast<int>(rng() % n), w = static_cast<int>(rng() % n);
        EXPECT_EQ(g.adjacent(v, w), edges.count({std::min(v, w), std::max(v, w)}) > 0);
    }
}

TEST(GraphValue, OutOfRangeInputIsRefused)
{
    EXPECT_THROW(graph(mcis::graph_vertex_limit + 1), mcis::input_error);
    EXPECT_EQ(graph(65).n, 65);
    EXPECT_THROW(graph(-1), mcis::input_error);
    graph g(3);
    EXPECT_THROW(g.add_edge(0, 3), mcis::input_error);
    EXPECT_THROW(g.add_edge(-1, 0), mcis::input_error);
    // EXPECT_THROW sees only the type, so the message is read in the handler.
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
        // order[i] is the source vertex now at position i. It is asserted because the loops below
        // index with it. Ascending gives 1, 0, 3, 2: vertices 0 and 3 tie at degree 1 and keep
        // their id order.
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
    // The messages give the degree sum against n(n-1)/2, which is 6 for four vertices. Three edges
    // sum to exactly 6, and the comparison is strict.
    EXPECT_TRUE(ascending_order_for(make_graph(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}))) << "12 > 6";
    EXPECT_FALSE(ascending_order_for(graph(4))) << "0 is not > 6";
    EXPECT_FALSE(ascending_order_for(make_graph(4, {{0, 1}, {1, 2}, {2, 3}}))) << "6 is not > 6";
    EXPECT_TRUE(ascending_order_for(make_graph(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}))) << "8 > 6";
    EXPECT_FALSE(ascending_order_for(graph(1))) << "a one-vertex graph has no degree sum";
}

} // namespace
