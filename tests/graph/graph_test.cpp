#include <gtest/gtest.h>

#include <vector>

#include "graph/graph.h"
#include "run/setup.h"

namespace {

graph_s* make_graph(int n, const std::vector<std::pair<int, int>>& edges)
{
    graph_s* g = new_graph();
    allocate_graph_arrays(g, static_cast<uchar>(n));
    for (auto [v, w] : edges)
        add_edge(g, v, w);
    g->degree = calculate_degrees(g);
    return g;
}

TEST(GraphRecord, EdgesLoopsAndDegrees)
{
    graph_s* g = make_graph(4, {{0, 1}, {1, 0}, {0, 1}, {2, 2}, {1, 3}});
    EXPECT_EQ(g->adjmat[0][1], 1);
    EXPECT_EQ(g->adjmat[1][0], 1);
    EXPECT_EQ(g->adjmat[2][2], 0) << "a self-loop stays out of the matrix";
    EXPECT_EQ(g->label[2], 1);
    EXPECT_EQ(g->label[0], 0);
    EXPECT_EQ(g->degree[0], 1u) << "an edge listed twice is one edge";
    EXPECT_EQ(g->degree[1], 2u);
    EXPECT_EQ(g->degree[2], 0u);
    EXPECT_EQ(graph_edge_count(g), 4);
    free_graph(g);

    graph_s* triangle = make_graph(3, {{0, 1}, {1, 2}, {2, 0}});
    EXPECT_EQ(graph_edge_count(triangle), 6);
    free_graph(triangle);

    graph_s* empty = make_graph(0, {});
    EXPECT_EQ(graph_edge_count(empty), 0);
    int order[1];
    graph_s* sorted = sort_vertices_by_degree(empty, true, order);
    EXPECT_EQ(sorted->n, 0);
    free_graph(sorted);
}

// Degrees 2, 0, 2, 1 for vertices 0 to 3. No simple graph has that degree
// sequence (its sum is odd), so the degrees are set directly; the matrix
// (edges 0-2, 1-3, 2-3 and a loop at 3) only shows that adjacency and labels
// follow their vertices.
TEST(DegreeOrdering, StableInBothDirections)
{
    struct {
        bool ascending;
        std::vector<int> order;
    } cases[] = {{true, {1, 3, 0, 2}}, {false, {0, 2, 3, 1}}};
    for (const auto& c : cases) {
        graph_s* g = make_graph(4, {{0, 2}, {1, 3}, {2, 3}, {3, 3}});
        const uint32_t degrees[4] = {2, 0, 2, 1};
        for (int v = 0; v < 4; v++)
            g->degree[v] = degrees[v];
        int order[4];
        graph_s* s = sort_vertices_by_degree(g, c.ascending, order);
        ASSERT_EQ(std::vector<int>(order, order + 4), c.order);
        auto old_edge = [](int v, int w) {
            auto e = [&](int a, int b) { return (v == a && w == b) || (v == b && w == a); };
            return e(0, 2) || e(1, 3) || e(2, 3);
        };
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(s->label[i], order[i] == 3 ? 1 : 0);
            for (int j = 0; j < 4; j++)
                EXPECT_EQ(s->adjmat[i][j], old_edge(order[i], order[j]) ? 1 : 0) << i << "," << j;
        }
        free_graph(s);
    }
}

TEST(DegreeOrdering, OrderingKeepsSizeEdgesAndLabels)
{
    graph_s* g = make_graph(6, {{0, 1}, {0, 2}, {0, 3}, {4, 4}, {5, 5}, {2, 5}});
    int32_t edges = graph_edge_count(g);
    graph_s* s = sort_vertices_by_degree(g, false, nullptr);
    EXPECT_EQ(s->n, 6);
    EXPECT_EQ(graph_edge_count(s), edges);
    int loops = 0;
    for (int i = 0; i < 6; i++)
        loops += s->label[i];
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(s->degree[0], 3u) << "highest degree first";
    free_graph(s);
}

// The other graph's density decides the direction: ascending exactly when it
// has more than half of all possible edges.
TEST(DegreeOrdering, DirectionRule)
{
    graph_s* k4 = make_graph(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}});
    graph_s* empty4 = make_graph(4, {});
    graph_s* path4 = make_graph(4, {{0, 1}, {1, 2}, {2, 3}});
    graph_s* one = make_graph(1, {});
    graph_s* four_of_six = make_graph(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
    EXPECT_TRUE(ascending_order_for(k4)) << "12 > 6";
    EXPECT_FALSE(ascending_order_for(empty4)) << "0 is not > 6";
    EXPECT_FALSE(ascending_order_for(path4)) << "6 is not > 6";
    EXPECT_TRUE(ascending_order_for(four_of_six)) << "8 > 6";
    EXPECT_FALSE(ascending_order_for(one)) << "a one-vertex graph has no degree sum";
    for (graph_s* g : {k4, empty4, path4, one, four_of_six})
        free_graph(g);
}

} // namespace
