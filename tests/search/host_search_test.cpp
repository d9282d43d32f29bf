/*
 * Solves whole graph pairs and checks the size of each mapping against a reference and its edges
 * against both graphs. load_search_inputs must come first, as solve_loaded takes no graphs and
 * works on the pair loaded last; it can run again on that pair, with true for a connected
 * solution. The global stats tell how many groups and launches a solve needed, which separates
 * pairs answered on the host from those sent out in batches.
 */
#include <gtest/gtest.h>

#include <random>

#include "run/run_state.h"
#include "search/host_search.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// g0: 3 vertices, edge 0-2. g1: 5 vertices, path 2-3-4. The optimum is 3
// (0-2 onto 2-3, 1 onto 0): the bound must keep counting vertex 0 while its
// partners 1 to 4 are still to be tried.
TEST(HostSearch, TakenVertexStillCountsInTheBound)
{
    test_graph a(3), b(5);
    a.add(0, 2);
    b.add(2, 3);
    b.add(3, 4);
    load_search_inputs(a, b);
    mapping_t m = solve_loaded(false);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_TRUE(is_common_induced(a, b, m));
}

TEST(HostSearch, EmptyGraphsGiveEmptyMappings)
{
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {0, 4}, {4, 0}}) {
        load_search_inputs(test_graph(x), test_graph(y));
        // Cleared before the solve so that the launches checked below are this pair's alone.
        stats = search_stats{};
        EXPECT_TRUE(solve_loaded(false).empty());
        EXPECT_EQ(stats.launches, 0u);
    }
}

// Up to five vertices on a side the host search alone answers.
TEST(HostSearch, SmallGraphsNeedNoLaunch)
{
    std::mt19937 rng(7);
    for (int k = 0; k < 60; k++) {
        int na = 1 + static_cast<int>(rng() % 5);
        int nb = 1 + static_cast<int>(rng() % 9);
        test_graph a = random_graph(na, 0.5, rng), b = random_graph(nb, 0.4, rng);
        // Every third pair is swapped, so the side of at most five vertices is also tried as the
        // second graph.
        if (k % 3 == 0)
            std::swap(a, b);
        load_search_inputs(a, b);
        stats = search_stats{};
        mapping_t m = solve_loaded(false);
        EXPECT_EQ(stats.launches, 0u);
        EXPECT_EQ(static_cast<int>(m.size()), reference_mcis(a, b)) << k;
        EXPECT_TRUE(is_common_induced(a, b, m)) << k;
        if (std::min(a.n, b.n) <= 5) {
            mapping_t c = solve_loaded(true);
            // The connected reference is given the smaller graph first, whichever way round the
            // pair was loaded.
            EXPECT_EQ(static_cast<int>(c.size()), reference_connected_mcis(a.n <= b.n ? a : b, a.n <= b.n ? b : a))
                << k;
            EXPECT_TRUE(is_common_induced(a, b, c) && is_connected_subgraph(a, left_side(c))) << k;
        }
    }
}

TEST(HostSearch, NegativeTimeoutStopsAtOnce)
{
    std::mt19937 rng(3);
    test_graph a = random_graph(20, 0.3, rng);
    load_search_inputs(a, a);
    stats = search_stats{};
    mapping_t m = solve_loaded(false, -1);
    // The graph is matched with itself, so a search allowed to run would map all 20 vertices; an
    // empty mapping shows that it stopped before keeping any pair.
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(arguments.timeout, -1);
    EXPECT_EQ(stats.launches, 0u);
}

// Full batches go out at 32768 groups and the rest in one final launch.
TEST(HostSearch, BatchesFlushAtFullSizeAndAtTheEnd)
{
    std::mt19937 rng(11);
    test_graph a = random_graph(22, 0.5, rng), b = random_graph(22, 0.5, rng);
    load_search_inputs(a, b);
    stats = search_stats{};
    mapping_t m = solve_loaded(false);
    // Without any groups the launch count below would hold trivially as 0 = 0.
    ASSERT_GT(stats.groups, 0u);
    // Division rounded up: 32768 groups take one launch, 32769 take two.
    EXPECT_EQ(stats.launches, (stats.groups + 32767) / 32768);
    EXPECT_EQ(static_cast<int>(m.size()), reference_mcis(a, b));
    EXPECT_TRUE(is_common_induced(a, b, m));
}

// Vertices with self-loops pair only with vertices with self-loops.
TEST(HostSearch, LabelsSplitTheRoot)
{
    std::mt19937 rng(5);
    for (int k = 0; k < 12; k++) {
        test_graph a = random_graph(9 + k % 4, 0.4, rng), b = random_graph(10, 0.4, rng);
        for (int v = 0; v < a.n; v++)
            a.loop[v] = rng() % 3 == 0;
        // In every fourth round b has no loops at all, so the looped vertices of a must stay
        // unmatched.
        for (int v = 0; v < b.n; v++)
            b.loop[v] = k % 4 == 0 ? 0 : rng() % 2 == 0;
        load_search_inputs(a, b);
        mapping_t m = solve_loaded(false);
        EXPECT_EQ(static_cast<int>(m.size()), reference_mcis(a, b)) << k;
        EXPECT_TRUE(is_common_induced(a, b, m)) << k;
    }
}

} // namespace
