// Stopped runs: on large symmetric pairs every phase (the dive, the
// symmetry pass, the host split, the search) ends at the time limit or at a
// cancel with a valid mapping of at least one pair, and the upper bound of
// every run, stopped or not, is never below the optimum.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "mcis/mcis.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct large_case {
    const char* name;
    test_graph a, b;
    int optimum; // known by construction
};

// The Petersen graph.
test_graph petersen()
{
    test_graph g(10);
    for (int i = 0; i < 5; i++) {
        g.add(i, (i + 1) % 5);
        g.add(i, i + 5);
        g.add(5 + i, 5 + (i + 2) % 5);
    }
    return g;
}

test_graph relabelled(const test_graph& g, std::mt19937& rng)
{
    return shuffled(g, rng);
}

std::vector<large_case> large_cases()
{
    std::mt19937 rng(7);
    test_graph edge(2);
    edge.add(0, 1);
    const test_graph dense = random_graph(1200, 0.5, rng);
    return {
        {"cycle 4000 / path 3999", cycle(4000), path(3999), 3999},
        {"200 Petersen / 199 Petersen", copies(petersen(), 200), copies(petersen(), 199), 1990},
        {"1000 triangles / 999 triangles", copies(complete(3), 1000), copies(complete(3), 999), 2997},
        {"4000 isolated / an edge", test_graph(4000), edge, 1},
        {"G(1200, 0.5) / itself relabelled", dense, relabelled(dense, rng), 1200},
    };
}

// Sanitizers make every step several times slower, the few that no stop
// interrupts (ordering the graphs, filling their matrices) among them.
constexpr double sanitizer_factor = sanitized_build ? 8 : 1;

// Limits that fall in the host phases and in the search, and a cancel from
// another thread; the slack allows for two cores (and for sanitizers).
TEST(StoppedRuns, LargeSymmetricPairsStopInEveryPhase)
{
    const double slack = 1.0 * sanitizer_factor;
    mcis::solver s(mcis::device::cpu, 2);
    for (const large_case& c : large_cases()) {
        const mcis::graph a = to_graph(c.a), b = to_graph(c.b);
        for (double limit : {0.002, 0.03, 0.2, -1.0}) {
            mcis::options o;
            mcis::cancel_token token;
            std::thread canceller;
            if (limit < 0) // a cancel instead of a limit
                canceller = std::thread([&token] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    token.cancel();
                });
            else
                o.time_limit = limit;
            const auto started = std::chrono::steady_clock::now();
            const mcis::result r = s.solve(a, b, o, &token);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (canceller.joinable())
                canceller.join();
            const std::string what =
                std::string(c.name) + (limit < 0 ? ", cancelled" : ", limit " + std::to_string(limit));
            EXPECT_LE(took, (limit < 0 ? 0.03 : limit) + slack) << what;
            EXPECT_TRUE(r.valid && is_common_induced(c.a, c.b, r.pairs)) << what << " " << r.fault;
            EXPECT_GE(r.size, 1) << what;
            EXPECT_LE(r.size, c.optimum) << what;
            EXPECT_GE(r.upper_bound, c.optimum) << what;
            if (r.complete) {
                EXPECT_EQ(r.size, c.optimum) << what;
            }
        }
    }
}

// Runs stopped before the search starts (a cancel raised before the solve, a
// limit already past) on pairs of 30,000 vertices: the ordering and the
// matrices are left unmade, and the report holds one pair of equal labels
// where any pair is possible, and the root's bound, per label the smaller
// count (none shared: nothing to find, and that is proved).
TEST(StoppedRuns, StoppedBeforeTheSearchReportsOnePairAndTheRootBound)
{
    const int n = 30000;
    mcis::graph a(n), b(n);
    for (int v = 0; v + 1 < n; v++) {
        a.add_edge(v, v + 1);
        b.add_edge(v, (v + 7) % n);
    }
    struct labels {
        const char* name;
        std::vector<uint32_t> of_a, of_b; // labels of the first vertices; the rest get 0
        int bound;
    } cases[] = {
        {"unlabelled", {}, {}, n},
        {"one label shared by three and one", {5, 5, 5}, {9, 5}, 1 + (n - 3)}, // label 5, then label 0
    };
    mcis::solver s(mcis::device::cpu, 2);
    for (const labels& c : cases) {
        mcis::graph la = a, lb = b;
        for (size_t v = 0; v < c.of_a.size(); v++)
            la.set_vertex_label(static_cast<int>(v), c.of_a[v]);
        for (size_t v = 0; v < c.of_b.size(); v++)
            lb.set_vertex_label(static_cast<int>(v), c.of_b[v]);
        for (bool cancelled : {true, false}) {
            mcis::options o;
            o.rules.labels = c.of_a.empty() ? mcis::label_kind::none : mcis::label_kind::vertex;
            mcis::cancel_token token;
            if (cancelled)
                token.cancel();
            else
                o.time_limit = -1;
            const auto started = std::chrono::steady_clock::now();
            const mcis::result r = s.solve(la, lb, o, &token);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string what = std::string(c.name) + (cancelled ? ", cancelled" : ", limit past");
            EXPECT_LT(took, 0.5 * sanitizer_factor) << what;
            EXPECT_FALSE(r.complete) << what;
            EXPECT_EQ(r.interrupted, cancelled) << what;
            ASSERT_EQ(r.size, 1) << what;
            EXPECT_TRUE(r.valid) << what << " " << r.fault;
            EXPECT_EQ(la.vertex_label(r.pairs[0].first), lb.vertex_label(r.pairs[0].second)) << what;
            for (size_t v = 0; v < r.order0.size(); v++) // stopped before the ordering
                EXPECT_EQ(r.order0[v], static_cast<int>(v)) << what;
            EXPECT_EQ(r.upper_bound, c.bound) << what;
        }
    }
    // No label in common: the empty mapping, proved at once.
    mcis::graph la = a, lb = b;
    for (int v = 0; v < n; v++) {
        la.set_vertex_label(v, 1);
        lb.set_vertex_label(v, 2);
    }
    mcis::options o;
    o.rules.labels = mcis::label_kind::vertex;
    o.time_limit = -1;
    const mcis::result r = s.solve(la, lb, o);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.upper_bound, 0);
}

// Runs stopped at the n-th progress line (the launch, then each find) on
// pairs whose optimum the reference knows, at one and several threads: the
// bound stays at or above the optimum, and a complete run's bound is its size.
TEST(StoppedRuns, UpperBoundNeverFallsBelowTheOptimum)
{
    std::mt19937 rng(23);
    for (unsigned threads : {1u, 4u}) {
        mcis::solver s(mcis::device::cpu, threads);
        for (int k = 0; k < 12; k++) {
            const int n0 = 12 + k % 5, n1 = 13 + k % 4;
            const test_graph a = random_graph(n0, 0.3 + 0.04 * k, rng), b = random_graph(n1, 0.5, rng);
            const int optimum = reference_mcis(a, b);
            for (int stop_at : {1, 2, 3, 1000}) {
                mcis::options o;
                o.measures.greedy_start = k % 2 == 0;
                o.measures.symmetry = k % 3 != 0;
                mcis::cancel_token token;
                int lines = 0;
                o.progress = [&](const std::string&) {
                    if (++lines == stop_at)
                        token.cancel();
                };
                const mcis::result r = s.solve(to_graph(a), to_graph(b), o, &token);
                const std::string what = "pair " + std::to_string(k) + " threads " + std::to_string(threads)
                                         + " stopped at line " + std::to_string(stop_at);
                EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << what;
                EXPECT_GE(r.upper_bound, optimum) << what;
                EXPECT_LE(r.size, optimum) << what;
                if (r.complete) {
                    EXPECT_EQ(r.size, optimum) << what;
                    EXPECT_EQ(r.upper_bound, r.size) << what;
                }
            }
        }
    }
}

// The hard pair stopped in its search: the bound is of the unsearched tree,
// between the size found and the root's bound (the smaller graph, unlabelled).
TEST(StoppedRuns, BoundOfAStoppedSearchLiesBetweenSizeAndRoot)
{
    auto [a, b] = hard_random_pair();
    mcis::solver s(mcis::device::cpu, 2);
    mcis::options o;
    o.time_limit = 0.3;
    const mcis::result r = s.solve(to_graph(a), to_graph(b), o);
    ASSERT_FALSE(r.complete);
    EXPECT_GE(r.upper_bound, r.size);
    EXPECT_LE(r.upper_bound, std::min(a.n, b.n));
}

// The status of a running search, asked for often on a pair that takes a
// second or so, alone and in turns with decisions from the top (short turns,
// forced on this small pair): every status brackets the optimum between its
// size and its bound, the size only grows, the bound only falls, and it does
// fall before the run ends.
TEST(StoppedRuns, StatusesBracketTheOptimum)
{
    std::mt19937 rng(8);
    const test_graph a = random_graph(28, 0.3, rng), b = random_graph(28, 0.3, rng);
    mcis::solver s(mcis::device::cpu, 2);
    for (bool in_turns : {false, true}) {
        mcis::testing::run_setup setup;
        setup.status_every = in_turns ? 0.01 : 0.02;
        if (in_turns) {
            setup.turns_from_vertices = 1;
            setup.first_turn = 1e-4;
        }
        std::vector<mcis::run_status> seen;
        setup.status = [&](const mcis::run_status& now) { seen.push_back(now); };
        const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
        const std::string what = in_turns ? "in turns" : "alone";
        ASSERT_TRUE(r.complete) << what;
        ASSERT_GE(seen.size(), 3u) << what << ": the search took " << r.seconds << " s";
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_LE(seen[i].size, r.size) << what << " " << i;
            EXPECT_GE(seen[i].upper_bound, r.size) << what << " " << i;
            EXPECT_LE(seen[i].upper_bound, std::min(a.n, b.n)) << what << " " << i;
            if (i > 0) {
                EXPECT_GE(seen[i].seconds, seen[i - 1].seconds) << what << " " << i;
                EXPECT_GE(seen[i].size, seen[i - 1].size) << what << " " << i;
                EXPECT_LE(seen[i].upper_bound, seen[i - 1].upper_bound) << what << " " << i;
                EXPECT_GE(seen[i].nodes, seen[i - 1].nodes) << what << " " << i;
            }
        }
        // Alone, the bound falls as parts of the tree finish. In turns the
        // decisions may bring it down from the root's before the first line,
        // and the last refutations and the search alone (from one above the
        // size) may all fall between two lines.
        if (in_turns)
            EXPECT_LT(seen.back().upper_bound, std::min(a.n, b.n)) << what << ": the bound never fell";
        else
            EXPECT_LT(seen.back().upper_bound, seen.front().upper_bound) << what << ": the bound never fell";
        EXPECT_GT(seen.back().nodes, 0u) << what;
    }
}

} // namespace

// A search whose stacks would outgrow the room left to them stops there, as
// a time limit would, instead of being killed by the system: the best
// mapping found, the bound of the groups the search began with, and
// out_of_memory. The solver then searches the next pair as usual.
TEST(StoppedRuns, StacksBeyondTheirRoomStopTheRunWithItsBest)
{
    std::mt19937 rng(11);
    const int n = 3000;
    const test_graph a = random_graph(n, 3.0 / n, rng), b = random_graph(n, 3.0 / n, rng);
    mcis::solver s(mcis::device::cpu, 2);
    mcis::testing::run_setup setup;
    setup.time_limit = 60;
    setup.stack_room = 1; // the first growth of a stack passes it
    const auto started = std::chrono::steady_clock::now();
    const mcis::result r = mcis::testing::solve(s, to_graph(a), to_graph(b), setup);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.interrupted);
    EXPECT_LT(took, 30.0);
    EXPECT_GE(r.size, 1);
    EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs)) << r.fault;
    EXPECT_EQ(r.upper_bound, n); // the root's bound: what the workers held is lost

    std::mt19937 small_rng(12);
    const test_graph c = random_graph(12, 0.4, small_rng), d = random_graph(12, 0.4, small_rng);
    const mcis::result next = s.solve(to_graph(c), to_graph(d));
    EXPECT_TRUE(next.complete);
    EXPECT_FALSE(next.out_of_memory);
    EXPECT_EQ(next.size, reference_mcis(c, d));
}
