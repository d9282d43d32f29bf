// Graphs beyond 64 vertices, against answers known independently: the
// clique reference on pairs whose compatibility graph it can search, brute
// force in connected mode, isomorphic copies and planted subgraphs (whose
// answer the construction fixes), at 1, 2 and all threads and through the
// hand-back protocol at tiny budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include "mcis/mcis.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using mcis::testing::run_setup;
using mcis::testing::solve;
using namespace testing_support;

namespace {

std::vector<unsigned> thread_counts()
{
    return {1u, 2u, std::max(1u, std::thread::hardware_concurrency())};
}

std::vector<run_setup> search_modes(bool connected = false)
{
    run_setup plain;
    plain.connected = connected;
    run_setup tiny = plain;
    tiny.step_budget = 5;
    tiny.split_every_budget = true;
    // The GPU's schedule: launches of 16 groups, hand-backs into an arena
    // that fills, groups launched again.
    run_setup gpu = plain;
    gpu.step_budget = 40;
    gpu.gpu_schedule_arena = 1 << 16;
    gpu.gpu_schedule_batch = 16;
    return {plain, tiny, gpu};
}

// A random graph whose vertices carry labels from 0 to labels-1.
mcis::graph labelled(const test_graph& g, int labels, std::mt19937& rng)
{
    mcis::graph r = to_graph(g);
    for (int v = 0; v < g.n; v++)
        r.set_vertex_label(v, static_cast<uint32_t>(rng() % labels));
    return r;
}

// A copy of g with its vertices renamed by a random permutation, labels and all.
mcis::graph renamed(const mcis::graph& g, std::mt19937& rng)
{
    std::vector<int> to(g.n);
    std::iota(to.begin(), to.end(), 0);
    std::shuffle(to.begin(), to.end(), rng);
    mcis::graph r(g.n);
    for (int v = 0; v < g.n; v++) {
        r.set_vertex_label(to[v], g.vertex_label(v));
        for (int u = v + 1; u < g.n; u++)
            if (g.adjacent(v, u))
                r.add_edge(to[v], to[u]);
    }
    return r;
}

// g1 holds a relabelled copy of g0's subgraph induced by `keep` vertices,
// plus `extra` vertices whose labels g0 never uses. Nothing of g1 beyond the
// copy can be paired, so the answer is the copy's size.
mcis::graph planted(const mcis::graph& g0, int keep, int extra, uint32_t foreign_label, std::mt19937& rng, int* answer)
{
    std::vector<int> chosen(g0.n);
    std::iota(chosen.begin(), chosen.end(), 0);
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(keep);
    const int n1 = keep + extra;
    std::vector<int> place(n1);
    std::iota(place.begin(), place.end(), 0);
    std::shuffle(place.begin(), place.end(), rng);
    mcis::graph g1(n1);
    for (int i = 0; i < keep; i++) {
        g1.set_vertex_label(place[i], g0.vertex_label(chosen[i]));
        for (int j = i + 1; j < keep; j++)
            if (g0.adjacent(chosen[i], chosen[j]))
                g1.add_edge(place[i], place[j]);
    }
    std::bernoulli_distribution edge(0.1);
    for (int i = keep; i < n1; i++) {
        g1.set_vertex_label(place[i], foreign_label);
        for (int j = 0; j < n1; j++)
            if (j != i && edge(rng))
                g1.add_edge(place[i], place[j]);
    }
    *answer = keep;
    return g1;
}

void expect_exact(const mcis::result& r, int expected, const std::string& what)
{
    EXPECT_TRUE(r.complete) << what;
    EXPECT_TRUE(r.valid) << what << ": " << r.fault;
    EXPECT_EQ(r.size, expected) << what;
    EXPECT_EQ(r.pairs.size(), static_cast<size_t>(r.size)) << what;
}

// Dense against sparse: the common induced subgraphs are small, so the
// clique reference reaches them; 65 to 130 vertices, with byte ids.
TEST(LargeGraphs, SmallAnswersMatchTheCliqueReference)
{
    struct pair_case {
        test_graph a, b;
        int expected;
    };
    std::vector<pair_case> cases;
    // Chosen so that the reference takes about a second each.
    const struct {
        int na, nb;
        double pa, pb;
    } families[] = {{65, 70, 0.95, 0.04}, {70, 66, 0.04, 0.95}, {130, 30, 0.97, 0.05}};
    for (const auto& f : families) {
        std::mt19937 rng(65);
        test_graph a = random_graph(f.na, f.pa, rng), b = random_graph(f.nb, f.pb, rng);
        cases.push_back({a, b, reference_mcis(a, b)});
    }
    for (unsigned threads : thread_counts()) {
        mcis::solver s(mcis::device::cpu, threads);
        for (const run_setup& o : search_modes())
            for (size_t i = 0; i < cases.size(); i++) {
                const std::string what = "case " + std::to_string(i) + " threads " + std::to_string(threads)
                                         + " budget " + std::to_string(o.step_budget);
                mcis::result r = solve(s, to_graph(cases[i].a), to_graph(cases[i].b), o);
                expect_exact(r, cases[i].expected, what);
                EXPECT_TRUE(is_common_induced(cases[i].a, cases[i].b, r.pairs)) << what;
            }
    }
}

// Connected mode: a small g0 against a g1 of 200 and of 300 vertices (the
// latter with 16-bit ids), against brute force over g0's vertex subsets.
// Self-loops on all but 25 of g1's vertices keep them from pairing with g0's
// loop-free ones, which keeps the brute force short.
TEST(LargeGraphs, ConnectedAnswersMatchBruteForce)
{
    std::mt19937 rng(66);
    struct pair_case {
        test_graph a, b;
        int expected;
    };
    std::vector<pair_case> cases;
    for (int nb : {200, 300}) {
        test_graph a = random_graph(11, 0.35, rng), b = random_graph(nb, 0.08, rng);
        std::vector<int> ids(nb);
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int i = 25; i < nb; i++)
            b.add(ids[i], ids[i]);
        cases.push_back({a, b, reference_connected_mcis(a, b)});
    }
    for (unsigned threads : thread_counts()) {
        mcis::solver s(mcis::device::cpu, threads);
        for (const run_setup& o : search_modes(true))
            for (const pair_case& c : cases) {
                const std::string what = "n1 " + std::to_string(c.b.n) + " threads " + std::to_string(threads)
                                         + " budget " + std::to_string(o.step_budget);
                mcis::result r = solve(s, to_graph(c.a), to_graph(c.b), o);
                expect_exact(r, c.expected, what);
                EXPECT_TRUE(is_common_induced(c.a, c.b, r.pairs)) << what;
                EXPECT_TRUE(is_connected_subgraph(c.a, left_side(r.pairs))) << what;
            }
    }
}

// Isomorphic pairs of 128 and 300 vertices, sparse, with and without labels,
// and planted labelled subgraphs across the byte/16-bit boundary.
TEST(LargeGraphs, IsomorphicAndPlantedPairsAreSolvedExactly)
{
    std::mt19937 rng(67);
    struct pair_case {
        mcis::graph a, b;
        int expected;
        mcis::match_rules rules;
        std::string name;
    };
    std::vector<pair_case> cases;
    mcis::match_rules vertex_labels;
    vertex_labels.labels = mcis::label_kind::vertex;
    for (int n : {128, 300}) {
        const test_graph a = random_graph(n, 3.0 / n, rng);
        cases.push_back({to_graph(a), to_graph(shuffled(a, rng)), n, {}, "isomorphic " + std::to_string(n)});
        const mcis::graph la = labelled(a, 12, rng);
        cases.push_back({la, renamed(la, rng), n, vertex_labels, "labelled isomorphic " + std::to_string(n)});
    }
    const struct {
        int n0, keep, extra;
    } plants[] = {{90, 60, 30}, {250, 120, 20}, {300, 200, 100}, {280, 40, 250}};
    for (const auto& p : plants) {
        mcis::graph g0 = labelled(random_graph(p.n0, 0.3, rng), 40, rng);
        int answer = 0;
        mcis::graph g1 = planted(g0, p.keep, p.extra, 1000, rng, &answer);
        cases.push_back(
            {g0, g1, answer, vertex_labels, "planted " + std::to_string(p.n0) + "/" + std::to_string(p.keep)});
    }
    for (unsigned threads : thread_counts()) {
        mcis::solver s(mcis::device::cpu, threads);
        for (run_setup o : search_modes())
            for (const pair_case& c : cases) {
                o.rules = c.rules;
                const std::string what =
                    c.name + " threads " + std::to_string(threads) + " budget " + std::to_string(o.step_budget);
                mcis::result r = solve(s, c.a, c.b, o);
                expect_exact(r, c.expected, what);
                EXPECT_EQ(mcis::check_mapping(c.a, c.b, r.pairs, c.rules), "") << what;
            }
    }
}

// The complement of g: the same common induced subgraphs, and dense.
test_graph complement(const test_graph& g)
{
    test_graph c = g;
    for (int v = 0; v < g.n; v++)
        for (int u = 0; u < g.n; u++)
            c.adj[v][u] = u != v && !g.adj[v][u];
    return c;
}

// Pairs of 6,000 vertices, whose search reads the graphs' adjacency rows
// (dense pairs) or neighbour lists (sparse ones) in place of code matrices:
// an isomorphic sparse pair, a cycle against a path, and their complements,
// each to its answer by construction.
TEST(LargeGraphs, PairsSearchedOnAdjacencyRowsOrListsAreSolvedExactly)
{
    std::mt19937 rng(71);
    const test_graph a = random_graph(6000, 3.0 / 6000, rng), b = shuffled(a, rng);
    const struct {
        mcis::graph g0, g1;
        int expected;
        const char* name;
    } cases[] = {{to_graph(a), to_graph(b), 6000, "isomorphic 6000"},
                 {to_graph(cycle(6000)), to_graph(path(5999)), 5999, "cycle 6000 / path 5999"},
                 {to_graph(complement(a)), to_graph(complement(b)), 6000, "their complements"},
                 {to_graph(complement(cycle(6000))), to_graph(complement(path(5999))), 5999,
                  "complements of the cycle and the path"}};
    mcis::solver s(mcis::device::cpu, 2);
    for (const auto& c : cases) {
        const mcis::result r = s.solve(c.g0, c.g1, mcis::options{});
        expect_exact(r, c.expected, c.name);
        EXPECT_EQ(mcis::check_mapping(c.g0, c.g1, r.pairs), "") << c.name;
    }
}

} // namespace
