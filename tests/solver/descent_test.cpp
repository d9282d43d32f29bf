// The turns of a large pair's search: the search for larger mappings and the
// decisions from the top take turns, and together they give the reference's
// answer, prove it when they meet, and never report a bound below it. The
// test hooks make small pairs take short turns, so that a pair of a dozen
// vertices goes through many of them.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "mcis/mcis.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

mcis::testing::run_setup in_turns()
{
    mcis::testing::run_setup setup;
    setup.turns_from_vertices = 1;
    setup.first_turn = 1e-4;
    return setup;
}

// Complete runs on random pairs, plain and connected, at one and three
// threads, some of them by the decisions alone and without the dive: the
// decisions then start far above any mapping known, and must find the
// optimum themselves. Others search without the dive, so that decisions
// start from a search that has found little, and from what it has left.
TEST(Descent, TurnsReachTheReferenceAnswer)
{
    std::mt19937 rng(41);
    int turned = 0;
    for (unsigned threads : {1u, 3u}) {
        mcis::solver s(mcis::device::cpu, threads);
        for (int k = 0; k < 12; k++) {
            const int n0 = 12 + k % 4, n1 = 13 + k % 3;
            const test_graph a = random_graph(n0, 0.2 + 0.05 * k, rng), b = random_graph(n1, 0.45, rng);
            mcis::testing::run_setup setup = in_turns();
            setup.connected = k % 3 == 2;
            setup.decisions_only = k % 2 == 1;
            setup.measures.greedy_start = setup.measures.local_search = k % 4 == 0;
            const int optimum = setup.connected ? reference_connected_mcis(a, b) : reference_mcis(a, b);
            const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
            const std::string what = "pair " + std::to_string(k) + " threads " + std::to_string(threads);
            turned += r.stats.launches > 2;
            EXPECT_TRUE(r.complete) << what;
            EXPECT_EQ(r.size, optimum) << what;
            EXPECT_EQ(r.upper_bound, optimum) << what;
            EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << what << " " << r.fault;
            if (setup.connected) {
                EXPECT_TRUE(is_connected_subgraph(a, left_side(r.pairs))) << what;
            }
        }
    }
    EXPECT_GE(turned, 10) << "too few runs took turns to test them";
}

// Runs in turns stopped at several limits: each reports a valid mapping and
// a bound between it and the root's, never below the optimum.
TEST(Descent, StoppedTurnsBoundTheOptimum)
{
    std::mt19937 rng(5);
    const test_graph a = random_graph(22, 0.3, rng), b = random_graph(22, 0.3, rng);
    const int optimum = reference_mcis(a, b);
    mcis::solver s(mcis::device::cpu, 2);
    for (double limit : {0.001, 0.005, 0.02, 0.1}) {
        mcis::testing::run_setup setup = in_turns();
        setup.time_limit = limit;
        const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
        const std::string what = "limit " + std::to_string(limit);
        EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << what;
        EXPECT_LE(r.size, optimum) << what;
        EXPECT_GE(r.upper_bound, optimum) << what;
        EXPECT_LE(r.upper_bound, 22) << what;
        if (r.complete) {
            EXPECT_EQ(r.size, optimum) << what;
        }
    }
}

// A goal's decision starts from what the search has left. Without the dive
// the search's first mappings of a pair with a planted common part are
// small, so decisions start from its frontier long before it finds the
// planted mapping: a run stopped then must still bound that mapping's size.
TEST(Descent, DecisionsFromTheSearchsFrontierBoundTheOptimum)
{
    std::mt19937 rng(23);
    const int planted = 26; // two random graphs that share the relations of their first 26 vertices
    const test_graph a = random_graph(40, 0.5, rng);
    test_graph c = random_graph(40, 0.5, rng);
    for (int i = 0; i < planted; i++)
        for (int j = 0; j < planted; j++)
            c.adj[i][j] = a.adj[i][j];
    const test_graph b = shuffled(c, rng);
    mcis::solver s(mcis::device::cpu, 2);
    int below = 0;
    for (double limit : {0.01, 0.05, 0.2}) {
        mcis::testing::run_setup setup = in_turns();
        setup.measures.greedy_start = setup.measures.local_search = false;
        setup.time_limit = limit;
        const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
        const std::string what = "limit " + std::to_string(limit);
        below += r.size < planted;
        EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << what << " " << r.fault;
        EXPECT_GE(r.upper_bound, planted) << what;
    }
    EXPECT_GT(below, 0) << "the search found the planted mapping too soon to test the decisions";
}

// By default the turns come with a graph beyond 64 vertices, even against a
// small one: the root's bound is then the small graph's size, which the
// search alone keeps for a long time, and the decisions lower it.
TEST(Descent, ASmallGraphAgainstALargeOneTakesTurns)
{
    std::mt19937 rng(3);
    const test_graph a = random_graph(30, 0.3, rng), b = random_graph(70, 0.3, rng);
    mcis::solver s(mcis::device::cpu, 2);
    mcis::testing::run_setup setup;
    setup.time_limit = 2.5;
    setup.first_turn = 0.05; // the solver's rule for which pairs take turns, sooner (sanitized builds are slow)
    const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
    setup.measures.descent = false;
    const mcis::result alone = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
    ASSERT_FALSE(r.complete || alone.complete) << "the pair is too easy to show the turns";
    EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << r.fault;
    EXPECT_GE(r.upper_bound, r.size);
    EXPECT_LT(r.upper_bound, alone.upper_bound);
    EXPECT_LE(alone.upper_bound, 30);
}

// A solver reused after a pair with a large answer: the pool's words of its
// last launch hold that pair's mapping, larger than the next pair allows.
// The next runs in turns read and offer bests through their own launches
// only, and give the reference's answer (a stale record of 29 pairs once
// ended each of their phases at once, and overran the next run's room).
TEST(Descent, ASolverReusedAfterALargerPairStartsAfresh)
{
    std::mt19937 rng(17);
    const test_graph large = random_graph(30, 0.3, rng);
    test_graph near = large; // one relation flipped: the search must run to prove its 29
    near.adj[0][1] = near.adj[1][0] = !large.adj[0][1];
    mcis::solver s(mcis::device::cpu, 2);
    const mcis::result first = s.solve(to_graph(large), to_graph(near));
    ASSERT_TRUE(first.complete);
    ASSERT_GE(first.size, 28);
    ASSERT_GT(first.stats.launches, 0u);
    for (int k = 0; k < 4; k++) {
        const test_graph a = random_graph(12, 0.3, rng), b = random_graph(13, 0.4, rng);
        mcis::testing::run_setup setup = in_turns();
        setup.time_limit = 20;
        const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
        const std::string what = "pair " + std::to_string(k);
        EXPECT_TRUE(r.complete) << what;
        EXPECT_EQ(r.size, reference_mcis(a, b)) << what;
        EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << what << " " << r.fault;
    }
}

// A hard pair in turns past the first second, where the neighbourhood
// search joins and offers its finds to whichever side runs: the run still
// ends at its limit, with a valid mapping and a bound at or above it.
TEST(Descent, TurnsWithTheNeighbourhoodSearchEndAtTheLimit)
{
    auto [a, b] = hard_random_pair();
    mcis::solver s(mcis::device::cpu, 2);
    mcis::testing::run_setup setup = in_turns();
    setup.first_turn = 0.02;
    setup.time_limit = 2.5;
    const auto started = std::chrono::steady_clock::now();
    const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 3.5);
    EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << r.fault;
    EXPECT_GE(r.upper_bound, r.size);
    EXPECT_LE(r.upper_bound, std::min(a.n, b.n));
}

} // namespace
