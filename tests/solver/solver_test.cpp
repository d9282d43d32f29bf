// The library in the test process: sizes against the tests' reference
// solvers, one solver for many pairs, hand-backs at tiny budgets, cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "mcis/mcis.h"
#include "search/group_format.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using mcis::testing::run_setup;
using mcis::testing::solve;
using namespace testing_support;

namespace {

unsigned all_cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// The checks every finished solve must pass: optimal size, a valid mapping
// in the ids of the graphs as given, and the same pairs in the ordered ids.
void expect_solved(const mcis::result& r, const test_graph& a, const test_graph& b, int expected,
                   const std::string& what)
{
    EXPECT_TRUE(r.complete) << what;
    EXPECT_TRUE(r.valid) << what << ": " << r.fault;
    EXPECT_EQ(r.size, expected) << what;
    EXPECT_EQ(r.pairs.size(), static_cast<size_t>(r.size)) << what;
    EXPECT_TRUE(is_common_induced(a, b, r.pairs)) << what;
}

// The search's measures: all on (the default), each off alone, and all off.
struct measures {
    const char* name;
    run_setup options;
};

std::vector<measures> measure_settings()
{
    std::vector<measures> all;
    all.push_back({"all on", run_setup{}});
    bool mcis::measure_switches::*const flags[] = {
        &mcis::measure_switches::pop_failed_run,  &mcis::measure_switches::skip_forced_choice,
        &mcis::measure_switches::smaller_side,    &mcis::measure_switches::mask_classes,
        &mcis::measure_switches::greedy_start,    &mcis::measure_switches::symmetry,
        &mcis::measure_switches::greedy_restarts, &mcis::measure_switches::count_filter,
        &mcis::measure_switches::edge_count};
    const char* names[] = {"no run pop",  "no forced skip", "no smaller side", "no masks",     "no greedy",
                           "no symmetry", "no restarts",    "no count filter", "no edge count"};
    run_setup none;
    for (size_t i = 0; i < std::size(flags); i++) {
        run_setup o;
        o.measures.*flags[i] = false;
        none.measures.*flags[i] = false;
        all.push_back({names[i], o});
    }
    all.push_back({"all off", none});
    return all;
}

// Random pairs at 1, 2 and all threads, unconnected and connected, and the
// same pairs with the GPU's hand-over protocol at tiny budgets on the CPU,
// with each of the search's measures on and off.
TEST(Solver, SizesMatchTheReferenceAtEveryThreadCountAndBudget)
{
    std::mt19937 rng(77);
    struct pair_case {
        test_graph a, b;
        int unconnected, connected;
    };
    std::vector<pair_case> cases;
    const struct {
        int na, nb;
        double density, density_b; // density_b 0: as a's
    } families[] = {{6, 7, 0.5, 0},      {9, 9, 0.3, 0},     {10, 11, 0.6, 0}, {12, 12, 0.2, 0}, {13, 12, 0.8, 0},
                    {16, 15, 0.4, 0},    {5, 14, 0.5, 0},    {14, 6, 0.4, 0}, // unequal sides: classes branch on either
                    {12, 14, 0.25, 0.6}, {15, 13, 0.7, 0.35}}; // different densities: the edge count cuts
    for (const auto& f : families)
        for (int k = 0; k < 2; k++) {
            test_graph a = random_graph(f.na, f.density, rng),
                       b = random_graph(f.nb, f.density_b > 0 ? f.density_b : f.density, rng);
            const bool small = a.n <= 13;
            cases.push_back({a, b, reference_mcis(a, b), small ? reference_connected_mcis(a, b) : -1});
        }
    for (unsigned threads : {1u, 2u, all_cores()}) {
        mcis::solver s(mcis::device::cpu, threads);
        ASSERT_EQ(s.threads(), threads);
        for (const measures& m : measure_settings())
            for (const run_setup& base : {m.options, [&] {
                                              run_setup o = m.options;
                                              o.step_budget = 3;
                                              o.split_every_budget = true;
                                              return o;
                                          }()}) {
                for (size_t i = 0; i < cases.size(); i++) {
                    const pair_case& c = cases[i];
                    std::string what = "case " + std::to_string(i) + " threads " + std::to_string(threads) + " budget "
                                       + std::to_string(base.step_budget) + " " + m.name;
                    expect_solved(solve(s, to_graph(c.a), to_graph(c.b), base), c.a, c.b, c.unconnected, what);
                    if (c.connected < 0)
                        continue;
                    run_setup conn = base;
                    conn.connected = true;
                    mcis::result r = solve(s, to_graph(c.a), to_graph(c.b), conn);
                    expect_solved(r, c.a, c.b, c.connected, what + " connected");
                    EXPECT_TRUE(is_connected_subgraph(c.a, left_side(r.pairs))) << what;
                }
            }
    }
}

// Handed-back groups at a tiny budget on graphs large enough that the stack
// holds many runs: the GPU protocol must not lose or repeat work.
// The GPU's schedule on the CPU: many groups per launch, untried groups
// returned through the arena and launched again; arenas too small for any
// group keep the threads searching. Sizes must not change.
TEST(Solver, GpuScheduleOnTheCpuKeepsTheSizes)
{
    std::mt19937 rng(6);
    mcis::solver s(mcis::device::cpu, 3);
    for (int k = 0; k < 4; k++) {
        test_graph a = random_graph(14 + k, 0.25 + 0.15 * k, rng), b = random_graph(15, 0.25 + 0.15 * k, rng);
        const int expected = reference_mcis(a, b);
        for (size_t arena : {size_t{64}, size_t{2048}, size_t{1} << 20})
            for (unsigned budget : {1u, 30u}) {
                run_setup o;
                o.step_budget = budget;
                o.gpu_schedule_arena = arena;
                o.gpu_schedule_batch = 8;
                // The count filter can cut these small trees on the host already.
                o.measures.count_filter = !(arena == size_t{1} << 20 && budget == 1);
                const std::string what = "case " + std::to_string(k) + " arena " + std::to_string(arena) + " budget "
                                         + std::to_string(budget);
                mcis::result r = solve(s, to_graph(a), to_graph(b), o);
                expect_solved(r, a, b, expected, what);
                if (arena == size_t{1} << 20 && budget == 1) {
                    EXPECT_GT(r.stats.launches, 1u) << what << ": returned groups are launched again";
                }
            }
    }
}

TEST(Solver, TinyBudgetsOnLargerGraphs)
{
    std::mt19937 rng(5);
    mcis::solver s(mcis::device::cpu, 4);
    for (int k = 0; k < 3; k++) {
        test_graph a = random_graph(20, 0.3 + 0.2 * k, rng), b = random_graph(19, 0.3 + 0.2 * k, rng);
        const int expected = reference_mcis(a, b);
        for (const measures& m : measure_settings())
            for (unsigned budget : {1u, 17u, 500u}) {
                run_setup o = m.options;
                o.step_budget = budget;
                o.split_every_budget = true;
                expect_solved(solve(s, to_graph(a), to_graph(b), o), a, b, expected,
                              "case " + std::to_string(k) + " budget " + std::to_string(budget) + " " + m.name);
            }
    }
}

// The masks search the very tree of the ranges: at one thread, with no
// hand-overs, both take the same steps and branches, and find the same size.
// A random graph of the kind a rule reads: plain, with vertex labels, with
// edge labels, or with arcs (each direction on its own).
enum class pair_kind { plain, vertex_labels, edge_labels, directed };

mcis::graph random_of_kind(int n, double p, pair_kind kind, std::mt19937& rng)
{
    std::bernoulli_distribution edge(p);
    mcis::graph g = kind == pair_kind::directed ? mcis::graph(n) : to_graph(random_graph(n, p, rng));
    for (int v = 0; v < n; v++) {
        if (kind == pair_kind::vertex_labels)
            g.set_vertex_label(v, static_cast<uint32_t>(rng() % 3));
        for (int u = 0; u < n; u++)
            if (kind == pair_kind::directed && u != v && edge(rng))
                g.add_arc(v, u);
            else if (kind == pair_kind::edge_labels && u > v && g.adjacent(v, u))
                g.add_edge(v, u, 1 + static_cast<uint32_t>(rng() % 3));
    }
    return g;
}

// Pairs of one, two and four mask words, the larger graph on either side;
// plain, labelled and directed (masks of one plane per relation code).
TEST(Solver, MasksSearchTheTreeOfTheRanges)
{
    std::mt19937 rng(31);
    mcis::solver s(mcis::device::cpu, 1);
    struct sizes {
        int n0, n1;
        double p;
    };
    std::vector<sizes> cases;
    for (int k = 0; k < 8; k++)
        cases.push_back({10 + 3 * k, 30 - 2 * k, 0.2 + 0.08 * k});
    for (const sizes& wide : std::vector<sizes>{{13, 120, 0.4}, {70, 14, 0.3}, {13, 254, 0.3}, {129, 14, 0.3}})
        cases.push_back(wide);
    const pair_kind kinds[] = {pair_kind::plain, pair_kind::vertex_labels, pair_kind::edge_labels, pair_kind::directed};
    const char* kind_names[] = {"plain", "vertex labels", "edge labels", "directed"};
    for (size_t kind = 0; kind < std::size(kinds); kind++)
        for (size_t k = 0; k < cases.size(); k++) {
            const bool connected = k % 2 == 1;
            // Arcs each way on their own: half the density gives about as many related pairs.
            const double p = kinds[kind] == pair_kind::directed ? cases[k].p / 2 : cases[k].p;
            const mcis::graph a = random_of_kind(cases[k].n0, p, kinds[kind], rng);
            const mcis::graph b = random_of_kind(cases[k].n1, p, kinds[kind], rng);
            mcis::options masks, ranges;
            masks.connected = ranges.connected = connected;
            masks.rules.labels = kinds[kind] == pair_kind::vertex_labels ? mcis::label_kind::vertex
                                 : kinds[kind] == pair_kind::edge_labels ? mcis::label_kind::edge
                                                                         : mcis::label_kind::none;
            masks.rules.directed = kinds[kind] == pair_kind::directed;
            ranges.rules = masks.rules;
            masks.measures.greedy_start = ranges.measures.greedy_start = false; // a tree of some size
            masks.measures.descent = ranges.measures.descent = false; // one search's tree, not turns cut by the clock
            masks.measures.count_filter = masks.measures.edge_count = masks.measures.reach =
                false; // the ranges have none of them
            ranges.measures.mask_classes = false;
            const mcis::result rm = s.solve(a, b, masks);
            const mcis::result rr = s.solve(a, b, ranges);
            const std::string what =
                std::string(kind_names[kind]) + " case " + std::to_string(k) + (connected ? " connected" : "");
            EXPECT_TRUE(rm.complete && rm.valid && rr.complete && rr.valid) << what;
            EXPECT_EQ(rm.size, rr.size) << what;
            EXPECT_EQ(rm.stats.device_nodes, rr.stats.device_nodes) << what;
            EXPECT_EQ(rm.stats.branches, rr.stats.branches) << what;
            EXPECT_GT(rm.stats.branches, 0u) << what;
        }
}

// A measure that cuts nodes, on random pairs of densities (pa, pb) and n and
// n + 1 vertices, some vertices labelled by a self-loop: unconnected and
// connected (the small ones), at one and three threads and with hand-backs at
// a tiny budget. Sizes must equal the reference's; with the optimum preset, a
// split run must branch as often as one thread (the host applies the measure
// to the nodes it makes as the workers do). Returns the branches of one
// thread with the optimum preset, with the measure and without.
std::pair<unsigned long long, unsigned long long>
branches_with_and_without(bool mcis::measure_switches::*measure,
                          const std::vector<std::pair<double, double>>& densities, std::mt19937& rng)
{
    mcis::solver one(mcis::device::cpu, 1), three(mcis::device::cpu, 3);
    unsigned long long with = 0, without = 0;
    int k = 0;
    for (const auto& [pa, pb] : densities)
        for (int n : {12, 21}) {
            test_graph a = random_graph(n, pa, rng), b = random_graph(n + 1, pb, rng);
            for (int v = 0; v < n; v += 5) {
                a.loop[v] = 1;
                b.loop[v + 1] = 1;
            }
            const bool connected = n < 13 && k++ % 2 == 1;
            const int expected = connected ? reference_connected_mcis(a, b) : reference_mcis(a, b);
            const std::string what = "p " + std::to_string(pa) + "/" + std::to_string(pb) + " n " + std::to_string(n)
                                     + (connected ? " connected" : "");
            run_setup on, off;
            on.connected = off.connected = connected;
            off.measures.*measure = false;
            run_setup budget = on;
            budget.step_budget = 2;
            budget.split_every_budget = true;
            expect_solved(solve(one, to_graph(a), to_graph(b), on), a, b, expected, what);
            expect_solved(solve(three, to_graph(a), to_graph(b), on), a, b, expected, what + " 3 threads");
            if (n < 13)
                expect_solved(solve(three, to_graph(a), to_graph(b), budget), a, b, expected, what + " budget");
            for (run_setup* o : {&on, &off}) {
                o->known_size = expected;
                o->measures.greedy_start = false;
            }
            const unsigned long long alone = solve(one, to_graph(a), to_graph(b), on).stats.branches;
            run_setup split = on;
            split.split_root = 64;
            EXPECT_EQ(solve(three, to_graph(a), to_graph(b), split).stats.branches, alone) << what;
            with += alone;
            without += solve(one, to_graph(a), to_graph(b), off).stats.branches;
        }
    return {with, without};
}

// The count filter on pairs where it cuts much of the tree, dense and
// sparse: it must search fewer than half the branches over all.
TEST(Solver, CountFilterKeepsTheSizesAndCutsBranches)
{
    std::mt19937 rng(91);
    const auto [with, without] = branches_with_and_without(&mcis::measure_switches::count_filter,
                                                           {{0.2, 0.2}, {0.35, 0.35}, {0.5, 0.5}, {0.7, 0.7}}, rng);
    EXPECT_LT(2 * with, without) << with << " branches with the filter, " << without << " without";
}

// The edge count on pairs of different densities, where it cuts much of the
// tree (a self-loop is no edge to count): it must search a quarter fewer
// branches over all. Pairs of one density are left alone.
TEST(Solver, EdgeCountKeepsTheSizesAndCutsBranches)
{
    std::mt19937 rng(17);
    const auto [with, without] =
        branches_with_and_without(&mcis::measure_switches::edge_count, {{0.1, 0.45}, {0.2, 0.7}, {0.85, 0.4}}, rng);
    EXPECT_LT(4 * with, 3 * without) << with << " branches with the count, " << without << " without";
    mcis::solver one(mcis::device::cpu, 1);
    // Graphs of one density (here of equal edge counts) are not tested: the
    // same tree with and without.
    test_graph a = random_graph(20, 0.3, rng), b = shuffled(a, rng);
    std::uniform_int_distribution<int> vertex(0, 19);
    for (int moved = 0; moved < 30;) {
        const int v = vertex(rng), w = vertex(rng), x = vertex(rng), y = vertex(rng);
        if (v != w && x != y && b.adj[v][w] && !b.adj[x][y]) {
            b.adj[v][w] = b.adj[w][v] = 0;
            b.adj[x][y] = b.adj[y][x] = 1;
            moved++;
        }
    }
    ASSERT_EQ(a.edges(), b.edges());
    run_setup on, off;
    off.measures.edge_count = false;
    for (run_setup* o : {&on, &off}) {
        o->known_size = reference_mcis(a, b);
        o->measures.greedy_start = false;
    }
    EXPECT_EQ(solve(one, to_graph(a), to_graph(b), on).stats.branches,
              solve(one, to_graph(a), to_graph(b), off).stats.branches);
}

// The greedy dives alone: a known size no mapping reaches prunes the whole
// exact search, so a run reports the dives' best. Restarts keep the first
// dive's mapping unless they beat it, never report one larger than the
// optimum, and on pairs where one dive goes wrong they find larger ones.
TEST(Solver, GreedyRestartsFindLargerStartingMappings)
{
    std::mt19937 rng(44);
    mcis::solver s(mcis::device::cpu, 1);
    int improved = 0, pairs = 0;
    for (double p : {0.15, 0.3, 0.5})
        for (int k = 0; k < 6; k++) {
            const test_graph a = random_graph(14, p, rng), b = random_graph(16, p, rng);
            run_setup dives;
            dives.known_size = 15; // beyond any mapping of 14 vertices
            dives.measures.symmetry = false;
            run_setup single = dives;
            single.measures.greedy_restarts = false;
            const mcis::result one = solve(s, to_graph(a), to_graph(b), single);
            const mcis::result many = solve(s, to_graph(a), to_graph(b), dives);
            const std::string what = "p " + std::to_string(p) + " pair " + std::to_string(k);
            EXPECT_TRUE(one.valid && is_common_induced(a, b, one.pairs)) << what;
            EXPECT_TRUE(many.valid && is_common_induced(a, b, many.pairs)) << what;
            EXPECT_EQ(one.stats.branches + many.stats.branches, 0u) << what << ": the exact search branched";
            EXPECT_GE(many.size, one.size) << what;
            EXPECT_LE(many.size, reference_mcis(a, b)) << what;
            improved += many.size > one.size;
            pairs++;
        }
    EXPECT_GT(improved, 0) << "no restart beat the first dive on " << pairs << " pairs";
}

// With the best size fixed at the optimum from the start, the tree is the
// same however it is cut: a run split at every few steps, handed between
// threads or cut into launches by the GPU's schedule branches exactly as
// often as one thread alone. Work lost or done twice changes the count.
TEST(Solver, SplitRunsBranchAsOftenAsOneThread)
{
    std::mt19937 rng(12);
    for (int k = 0; k < 3; k++) {
        test_graph a = random_graph(14 + k, 0.3 + 0.15 * k, rng), b = random_graph(15, 0.3 + 0.15 * k, rng);
        const int optimum = reference_mcis(a, b);
        for (const bool masks : {true, false}) {
            run_setup base;
            base.known_size = optimum;
            base.measures.greedy_start = false;
            base.measures.mask_classes = masks;
            const std::string what = "case " + std::to_string(k) + (masks ? " masks" : " ranges");
            const unsigned long long alone =
                solve(mcis::solver(mcis::device::cpu, 1), to_graph(a), to_graph(b), base).stats.branches;
            EXPECT_GT(alone, 0u) << what;
            for (unsigned threads : {1u, 3u})
                for (unsigned budget : {1u, 40u}) {
                    mcis::solver s(mcis::device::cpu, threads);
                    run_setup split = base;
                    split.step_budget = budget;
                    split.split_every_budget = true;
                    run_setup gpu = base;
                    gpu.step_budget = budget;
                    gpu.gpu_schedule_arena = 4096;
                    gpu.gpu_schedule_batch = 4;
                    const std::string how =
                        what + " threads " + std::to_string(threads) + " budget " + std::to_string(budget);
                    EXPECT_EQ(solve(s, to_graph(a), to_graph(b), split).stats.branches, alone) << how << " split";
                    EXPECT_EQ(solve(s, to_graph(a), to_graph(b), gpu).stats.branches, alone) << how << " gpu schedule";
                    EXPECT_EQ(solve(s, to_graph(a), to_graph(b), base).stats.branches, alone) << how << " on demand";
                }
        }
    }
}

// Groups given away while a run searches on, as to idle machines elsewhere:
// the run and a later run of the given groups together branch exactly as
// often as one run of the whole tree (the size preset to the optimum fixes
// the tree), so nothing is lost or searched twice.
TEST(Solver, GivenGroupsAndTheRestBranchAsOftenAsOneRun)
{
    std::mt19937 rng(26);
    const test_graph a = random_graph(27, 0.3, rng), b = random_graph(27, 0.3, rng);
    mcis::solver s(mcis::device::cpu, 3);
    const int optimum = solve(s, to_graph(a), to_graph(b)).size;
    run_setup base;
    base.known_size = optimum;
    base.measures.greedy_start = false;
    base.measures.count_filter = base.measures.edge_count = base.measures.reach =
        false; // the giving run below searches the ranges, which have none
    const unsigned long long whole = solve(s, to_graph(a), to_graph(b), base).stats.branches;

    run_setup giving = base;
    std::vector<std::string> given;
    unsigned asked = 0;
    giving.poll_known_size = [] { return 0; };
    giving.poll_give_away = [&] { return ++asked <= 3 ? 2u : 0u; };
    giving.give_away = [&](const std::vector<std::string>& groups) {
        given.insert(given.end(), groups.begin(), groups.end());
    };
    // One thread, and the measures that make steps cheaper but leave the
    // tree as it is switched off: the run lasts long enough for several
    // polls, 100 ms apart.
    giving.measures.mask_classes = false;
    giving.measures.pop_failed_run = false;
    giving.measures.skip_forced_choice = false;
    const mcis::result r = solve(mcis::solver(mcis::device::cpu, 1), to_graph(a), to_graph(b), giving);
    ASSERT_TRUE(r.complete);
    ASSERT_FALSE(given.empty()) << "the run lasted " << r.seconds << " s and gave nothing";
    run_setup rest = base;
    rest.resume = true;
    rest.start_groups = given;
    const mcis::result x = solve(s, to_graph(a), to_graph(b), rest);
    ASSERT_TRUE(x.complete);
    EXPECT_EQ(r.stats.branches + x.stats.branches, whole) << given.size() << " groups given";
}

// Groups taken into a running search as its threads run out of work, as
// from other machines: the root cut into groups and handed back at once,
// and a run that starts from one of them and takes the rest one at a time,
// branch as often as one run of the whole tree, at every thread count.
TEST(Solver, GroupsTakenWhileSearchingBranchAsOftenAsOneRun)
{
    std::mt19937 rng(31);
    const test_graph a = random_graph(24, 0.3, rng), b = random_graph(24, 0.35, rng);
    mcis::solver s(mcis::device::cpu, 3);
    run_setup base;
    base.known_size = solve(s, to_graph(a), to_graph(b)).size;
    base.measures.greedy_start = false;
    const unsigned long long whole = solve(s, to_graph(a), to_graph(b), base).stats.branches;
    run_setup cut = base;
    cut.split_root = 40;
    cut.hand_back_after = 1e-9;
    const mcis::result first = solve(s, to_graph(a), to_graph(b), cut);
    const std::vector<std::string>& untried = first.untried_groups;
    ASSERT_FALSE(first.complete);
    ASSERT_GE(untried.size(), 40u) << "the root was not cut into the groups asked for";

    for (unsigned threads : {1u, 3u}) {
        run_setup taking = base;
        taking.resume = true;
        taking.start_groups = {untried[0]};
        size_t next = 1;
        taking.take_groups = [&] {
            return next < untried.size() ? std::vector<std::string>{untried[next++]} : std::vector<std::string>{};
        };
        const mcis::result rest = solve(mcis::solver(mcis::device::cpu, threads), to_graph(a), to_graph(b), taking);
        ASSERT_TRUE(rest.complete);
        EXPECT_EQ(next, untried.size()) << "threads " << threads;
        EXPECT_EQ(first.stats.branches + rest.stats.branches, whole)
            << "threads " << threads << ", " << untried.size() << " groups";
    }
    // A taken group that is not this pair's stops the run with the resume error.
    run_setup damaged = base;
    damaged.resume = true;
    damaged.start_groups = {untried[0]};
    damaged.take_groups = [] { return std::vector<std::string>{std::string(3, '\xff')}; };
    EXPECT_THROW(solve(s, to_graph(a), to_graph(b), damaged), mcis::input_error);
}

// One solver, many pairs of different sizes one after another, with loops:
// nothing of one solve leaks into the next.
TEST(Solver, OneSolverManyPairs)
{
    std::mt19937 rng(9);
    for (unsigned threads : {1u, 3u}) {
        mcis::solver s(mcis::device::cpu, threads);
        for (int k = 0; k < 8; k++) {
            test_graph a = random_graph(4 + 2 * k, 0.4, rng), b = random_graph(14 - k, 0.5, rng);
            for (int v = 0; v < a.n; v += 3)
                a.loop[v] = 1;
            for (int v = 0; v < b.n; v += 4)
                b.loop[v] = 1;
            expect_solved(solve(s, to_graph(a), to_graph(b)), a, b, reference_mcis(a, b), "pair " + std::to_string(k));
        }
        // A 64-vertex isomorphic pair searches deepest: the stack must hold it.
        test_graph a = random_graph(64, 0.5, rng);
        test_graph b = shuffled(a, rng);
        expect_solved(solve(s, to_graph(a), to_graph(b)), a, b, 64, "isomorphic 64");
        expect_solved(solve(s, to_graph(test_graph(0)), to_graph(b)), test_graph(0), b, 0, "empty");
    }
}

TEST(Solver, CancelFromAnotherThreadReturnsPromptlyWithTheBest)
{
    auto [a, b] = hard_random_pair();
    for (unsigned threads : {1u, all_cores()}) {
        mcis::solver s(mcis::device::cpu, threads);
        mcis::cancel_token token;
        std::mutex seen_lock;
        int largest_line = 0;
        run_setup o;
        o.progress = [&](const std::string& line) {
            int size;
            if (sscanf(line.c_str(), "Th_%*d found new solution of size %d", &size) == 1) {
                std::lock_guard<std::mutex> guard(seen_lock);
                largest_line = std::max(largest_line, size);
            }
        };
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            token.cancel();
        });
        mcis::result r = solve(s, to_graph(a), to_graph(b), o, &token);
        canceller.join();
        // The order, not a wall time: the cancel stopped the search before it was done.
        ASSERT_FALSE(r.complete) << "the pair took less than 0.3 s; the test needs a harder one";
        EXPECT_TRUE(r.valid) << r.fault;
        EXPECT_TRUE(is_common_induced(a, b, r.pairs));
        EXPECT_GT(r.size, 0);
        EXPECT_GE(r.size, largest_line) << "a find reported on the way was lost";
    }
}

TEST(Solver, TimeLimitsAndAnEarlyCancel)
{
    auto [a, b] = hard_random_pair();
    mcis::solver s(mcis::device::cpu, 2);
    run_setup o;
    o.time_limit = 0.2;
    mcis::result r = solve(s, to_graph(a), to_graph(b), o);
    EXPECT_FALSE(r.complete) << "the limit stopped the search before it was done";
    EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs));

    // Stopped before the search: one pair (any pair is a mapping here), and
    // the root's bound, the smaller graph's size for unlabelled graphs.
    o.time_limit = -1;
    r = solve(s, to_graph(a), to_graph(b), o);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.size, 1);
    EXPECT_TRUE(r.valid && is_common_induced(a, b, r.pairs));
    EXPECT_EQ(r.upper_bound, std::min(a.n, b.n));

    mcis::cancel_token raised;
    raised.cancel();
    r = solve(s, to_graph(a), to_graph(b), {}, &raised);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.upper_bound, std::min(a.n, b.n));

    // The solver goes on serving after stopped runs.
    test_graph c(5), d(5);
    c.add(0, 1);
    d.add(2, 3);
    expect_solved(solve(s, to_graph(c), to_graph(d)), c, d, 5, "after stops");
}

// Limits beyond the clock's range are no limit; NaN is refused. A stopped
// run keeps the steps its workers took.
TEST(Solver, TimeLimitsBeyondTheClockAndStoppedRunStatistics)
{
    test_graph c(6), d(6);
    c.add(0, 1);
    d.add(2, 3);
    mcis::solver s(mcis::device::cpu, 2);
    for (double limit : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
        run_setup o;
        o.time_limit = limit;
        expect_solved(solve(s, to_graph(c), to_graph(d), o), c, d, 6, "limit " + std::to_string(limit));
    }
    run_setup nan;
    nan.time_limit = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(solve(s, to_graph(c), to_graph(d), nan), mcis::input_error);

    auto [a, b] = hard_random_pair();
    run_setup stop;
    stop.time_limit = 0.2;
    mcis::result r = solve(s, to_graph(a), to_graph(b), stop);
    ASSERT_FALSE(r.complete);
    EXPECT_GT(r.stats.device_nodes, 0u);
    mcis::result next = solve(s, to_graph(c), to_graph(d));
    EXPECT_LT(next.stats.device_nodes, 1000u) << "the stopped run's steps leaked into the next solve";
}

// A resumed run whose setup (ordering, matrices, symmetry) outlasts its
// hand-back time still searches: it once handed every group back untouched,
// so that runs resuming each other (Dask's workers on a large pair, or any
// pair under a sanitizer) went round for ever.
TEST(Solver, AResumedRunSearchesEvenWhenItsSetupOutlastsItsHandBackTime)
{
    std::mt19937 rng(6);
    const int n = 3000; // a setup of tens of milliseconds
    const mcis::graph a = to_graph(random_graph(n, 6.0 / n, rng)), b = to_graph(random_graph(n, 6.0 / n, rng));
    mcis::solver s(mcis::device::cpu, 2);
    run_setup first;
    first.hand_back_after = 1e-6;
    const mcis::result r = solve(s, a, b, first);
    ASSERT_FALSE(r.untried_groups.empty());
    run_setup next;
    next.resume = true;
    next.start_groups = r.untried_groups;
    next.known_size = r.size;
    next.hand_back_after = 0.005;
    const mcis::result x = solve(s, a, b, next);
    EXPECT_TRUE(x.valid) << x.fault;
    EXPECT_GT(x.seconds, next.hand_back_after) << "the setup was quicker than the test assumes";
    EXPECT_GT(x.stats.host_nodes + x.stats.device_nodes, 0u) << "the groups went back untouched";
}

// The runs of a group of 16-bit ids: the level of each run, bottom first,
// and where each starts.
std::vector<std::pair<unsigned, unsigned>> runs_of_wide_group(const std::string& group)
{
    const auto* f = reinterpret_cast<const uint16_t*>(group.data());
    std::vector<std::pair<unsigned, unsigned>> runs;
    for (unsigned r = 0; r < f[0]; r++)
        if (runs.empty() || f[2 + 8 * r + 5] != runs.back().first)
            runs.push_back({f[2 + 8 * r + 5], r});
    return runs;
}

// A deep stack of a large pair goes back as a few groups (its bottom runs
// one a group, the runs above them together), not a group a level, each
// with both vertex arrays: one thread, hundreds of levels deep. Each group
// resumes, and one whose lower run does not branch on its mapping's pair is
// refused.
TEST(Solver, ADeepStackGoesBackAsAFewGroups)
{
    std::mt19937 rng(8);
    const int n = 3000;
    const mcis::graph a = to_graph(random_graph(n, 6.0 / n, rng)), b = to_graph(random_graph(n, 6.0 / n, rng));
    mcis::solver s(mcis::device::cpu, 1);
    run_setup first;
    first.measures.greedy_start = false; // the search itself goes deep, from the root
    mcis::result r;
    size_t records = 0;
    unsigned deepest = 0;
    const std::string* several = nullptr;
    // Longer searches where a sanitizer or a loaded machine runs slowly.
    for (first.hand_back_after = 0.3; deepest < 100 && first.hand_back_after < 5; first.hand_back_after *= 2) {
        r = solve(s, a, b, first);
        ASSERT_FALSE(r.complete || r.untried_groups.empty());
        records = 0;
        deepest = 0;
        several = nullptr;
        for (const std::string& g : r.untried_groups) {
            records += reinterpret_cast<const uint16_t*>(g.data())[0];
            const auto runs = runs_of_wide_group(g);
            deepest = std::max(deepest, runs.back().first);
            if (runs.size() > 1 && (!several || g.size() > several->size()))
                several = &g;
        }
    }
    ASSERT_GT(deepest, 40u) << "the search went less deep than the test assumes";
    // Eight bottom runs, then groups of up to 65,535 records.
    EXPECT_LE(r.untried_groups.size(), 9 + 2 * records / 65535) << deepest << " levels, " << records << " records";
    ASSERT_NE(several, nullptr) << "no group of several runs";

    run_setup next;
    next.resume = true;
    next.known_size = r.size;
    next.hand_back_after = 0.05;
    for (const std::string& g : r.untried_groups) {
        next.start_groups = {g};
        const mcis::result x = solve(s, a, b, next);
        EXPECT_TRUE(x.valid) << x.fault;
    }

    // A lower run's branching record, damaged: the partner it tried last, or
    // no vertex fixed at all.
    const auto runs = runs_of_wide_group(*several);
    const unsigned top = runs[1].second - 1; // the top record of the bottom run
    std::string damaged = *several;
    auto* f = reinterpret_cast<uint16_t*>(damaged.data());
    f[2 + 8 * top + 6] = static_cast<uint16_t>((f[2 + 8 * top + 6] + 1) % n);
    std::string untaken = *several;
    f = reinterpret_cast<uint16_t*>(untaken.data());
    f[2 + 8 * top + 3] = f[2 + 8 * top + 7]; // untaken, its fixed vertex or partners' slot back in its ranges
    f[2 + 8 * top + 2]++;
    f[2 + 8 * top + 4] &= ~2;
    for (const std::string* bad : {&damaged, &untaken}) {
        next.start_groups = {*bad};
        EXPECT_THROW(solve(s, a, b, next), mcis::input_error) << (bad == &damaged ? "last partner" : "untaken");
    }

    // The check of the groups to resume keeps the time limit: 200 copies of
    // the deepest group take 200 checks, a stop ends them after one. The
    // stopped run hands nothing back (its caller keeps what it gave) and
    // reports a bound (the root's).
    next.start_groups = {*several};
    const double one_check = solve(s, a, b, next).stats.host_seconds;
    run_setup limited = next;
    limited.start_groups.assign(200, *several);
    limited.time_limit = 0.2;
    const mcis::result x = solve(s, a, b, limited);
    EXPECT_FALSE(x.complete);
    EXPECT_TRUE(x.untried_groups.empty());
    EXPECT_GE(x.upper_bound, r.size);
    EXPECT_LT(x.stats.host_seconds, limited.time_limit + 0.25 + 20 * one_check)
        << "one check took " << one_check << " s";
}

// One pair in many runs, as across machines: each run hands back what it has
// not searched, the next resumes it pruning against the size known so far,
// and together they reach the one-run answer. Runs hand back the GPU's way
// (a step budget) and the work-stealing way (the time alone), of mask
// records and of ranges (whose groups hold several runs of a stack). Damaged
// groups are refused.
TEST(Solver, HandedBackGroupsResumeToTheSameAnswer)
{
    std::mt19937 rng(21);
    // The second pair has the larger side in g0: its classes branch on g1
    // vertices, and records left with an empty side are handed back too.
    const std::pair<test_graph, test_graph> pairs[] = {{random_graph(19, 0.3, rng), random_graph(18, 0.35, rng)},
                                                       {random_graph(24, 0.3, rng), random_graph(13, 0.3, rng)}};
    mcis::solver s(mcis::device::cpu, 3);
    std::string some_group;
    int stacked_ranges = 0;
    for (const auto& [a, b] : pairs) {
        const mcis::result whole = solve(s, to_graph(a), to_graph(b));
        ASSERT_TRUE(whole.complete);
        EXPECT_EQ(whole.size, reference_mcis(a, b));
        for (const auto& [budget, masks] : {std::pair{500u, true}, {0u, true}, {500u, false}, {0u, false}}) {
            SCOPED_TRACE("step budget " + std::to_string(budget) + (masks ? "" : ", ranges"));
            run_setup first;
            first.measures.mask_classes = masks;
            first.hand_back_after = 1e-6; // after the first launch, however fast the machine
            first.step_budget = budget;
            mcis::result r = solve(s, to_graph(a), to_graph(b), first);
            std::vector<std::string> pending = r.untried_groups;
            int best = r.size, runs = 1, stacked = 0;
            // A launch ends at its step budget; the work-stealing pool's one
            // ends when it sees the time, and on one core it may finish the
            // tree first.
            if (budget) {
                EXPECT_FALSE(r.complete || pending.empty()) << "the first run should hand back";
            }
            if (some_group.empty() && !pending.empty())
                some_group = pending.front();
            while (!pending.empty()) {
                run_setup next;
                next.measures.mask_classes = masks;
                next.resume = true;
                next.hand_back_after = budget ? 1e-6 : 0.0005; // 1e-6: after one launch
                next.step_budget = budget;
                next.stacks_whole = !masks; // the stacks' runs in groups of several
                next.known_size = best;
                const size_t take = std::min<size_t>(pending.size(), 40);
                next.start_groups.assign(pending.end() - take, pending.end());
                pending.resize(pending.size() - take);
                mcis::result x = solve(s, to_graph(a), to_graph(b), next);
                EXPECT_TRUE(x.valid) << x.fault;
                best = std::max(best, x.size);
                pending.insert(pending.end(), x.untried_groups.begin(), x.untried_groups.end());
                for (const std::string& g : x.untried_groups) // several levels: a record below the top's
                    stacked += g[GROUP_HEADER_FIELDS + RECORD_LEVEL] != g[GROUP_LEVEL];
                ASSERT_LT(++runs, 100000);
            }
            EXPECT_EQ(best, whole.size);
            if (budget) {
                EXPECT_GE(runs, 2) << "at least one run resumed handed-back groups";
            }
            if (!masks)
                stacked_ranges += stacked;
        }
    }

    // A step budget's hand-backs come at a fixed depth (each resumed run
    // hands back after one launch), so this holds on one core too, where a
    // hand-back by time may come before any stack is deep.
    EXPECT_GT(stacked_ranges, 0) << "no group held several runs";

    const auto& [a, b] = pairs[0];
    run_setup damaged;
    damaged.resume = true;
    damaged.start_groups = {std::string("\x05\x01garbage", 9)};
    EXPECT_THROW(solve(s, to_graph(a), to_graph(b), damaged), mcis::input_error);
    damaged.start_groups = {some_group};
    damaged.start_groups[0][1] = static_cast<char>(60); // a level the graphs cannot have
    EXPECT_THROW(solve(s, to_graph(a), to_graph(b), damaged), mcis::input_error);
}

// A group from elsewhere that keeps every range and length but is no node
// of this pair's search (vertex arrays that are not permutations, a mapping
// that is not common, records that overlap or are not classes, a wrong
// adjacency flag) is refused with the resume error, never searched.
TEST(Solver, DamagedGroupsThatKeepTheirRangesAreRefused)
{
    std::mt19937 rng(21);
    const test_graph a = random_graph(19, 0.3, rng), b = random_graph(18, 0.35, rng);
    mcis::solver s(mcis::device::cpu, 1);
    run_setup first;
    first.split_root = 400; // the root cut into groups two and more levels deep
    first.hand_back_after = 1e-9;
    first.measures.greedy_start = false;
    const mcis::result r = solve(s, to_graph(a), to_graph(b), first);
    // A group with a mapping and two records that hold vertices on both sides.
    const unsigned char* g = nullptr;
    std::string chosen;
    unsigned r0 = 0, r1 = 0;
    for (const std::string& group : r.untried_groups) {
        const auto* f = reinterpret_cast<const unsigned char*>(group.data());
        std::vector<unsigned> full;
        for (unsigned k = 0; k < f[0]; k++) {
            const unsigned char* rec = f + 2 + 8 * k;
            if (rec[2] > 1 && rec[7] > 1)
                full.push_back(k);
        }
        if (f[1] >= 2 && full.size() >= 2) {
            chosen = group;
            r0 = full[0];
            r1 = full[1];
            break;
        }
    }
    std::string seen;
    for (const std::string& group : r.untried_groups)
        seen += std::to_string(static_cast<unsigned char>(group[1])) + "/"
                + std::to_string(static_cast<unsigned char>(group[0])) + " ";
    ASSERT_FALSE(chosen.empty()) << "no group deep enough among " << r.untried_groups.size() << ": " << seen;
    g = reinterpret_cast<const unsigned char*>(chosen.data());
    const unsigned count = g[0], level = g[1];
    const size_t map0 = 2 + 8 * count, map1 = map0 + level, left = map1 + level, right = left + a.n;
    auto rec = [&](unsigned k, unsigned field) { return 2 + 8 * k + field; };
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"a left vertex twice", [&](std::string& x) { x[left] = x[left + 1]; }},
        {"a right vertex twice", [&](std::string& x) { x[right + 1] = x[right]; }},
        {"a mapped vertex inside a record",
         [&](std::string& x) { std::swap(x[map0], x[left + static_cast<unsigned char>(x[rec(r0, 0)])]); }},
        {"a mapping of one vertex twice", [&](std::string& x) { x[map1 + 1] = x[map1]; }},
        {"vertices swapped between two classes",
         [&](std::string& x) {
             std::swap(x[left + static_cast<unsigned char>(x[rec(r0, 0)]) + 1],
                       x[left + static_cast<unsigned char>(x[rec(r1, 0)]) + 1]);
         }},
        {"two records over one range", [&](std::string& x) { x[rec(r1, 0)] = x[rec(r0, 0)]; }},
        {"the adjacency flag flipped", [&](std::string& x) { x[rec(r0, 4)] ^= 1; }},
    };
    run_setup resume;
    resume.resume = true;
    resume.start_groups = {chosen};
    EXPECT_TRUE(solve(s, to_graph(a), to_graph(b), resume).valid) << "the group as it was resumes";
    for (const auto& c : cases) {
        std::string damaged = chosen;
        c.damage(damaged);
        ASSERT_NE(damaged, chosen) << c.what;
        resume.start_groups = {damaged};
        try {
            solve(s, to_graph(a), to_graph(b), resume);
            ADD_FAILURE() << c.what << ": searched";
        } catch (const mcis::input_error& e) {
            EXPECT_NE(std::string(e.what()).find("a group to resume is not one of this pair's"), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(Solver, GraphsBeyondTheLimitAndMissingDevices)
{
    mcis::graph g(3);
    g.n = 70; // a value built by hand whose rows do not match its count
    mcis::solver s(mcis::device::cpu, 1);
    EXPECT_THROW(solve(s, g, mcis::graph(2)), mcis::input_error);
    // Lists built by hand that the search could not read safely.
    const struct {
        const char* name;
        std::function<void(mcis::graph&)> damage;
    } damaged_lists[] = {
        {"an id beyond n", [](mcis::graph& h) { h.neighbours[0].push_back(9); }},
        {"its own vertex", [](mcis::graph& h) { h.neighbours[2].push_back(2); }},
        {"ids out of order",
         [](mcis::graph& h) {
             h.neighbours[1] = {2, 0};
         }},
        {"a list too few", [](mcis::graph& h) { h.neighbours.pop_back(); }},
        {"rows beside the lists", [](mcis::graph& h) { h.adjacency.assign(4, 0); }},
        {"out lists too few", [](mcis::graph& h) { h.out_neighbours.resize(1); }},
    };
    for (const auto& d : damaged_lists) {
        mcis::graph h(4, mcis::graph_storage::lists);
        h.add_edge(0, 1);
        h.add_edge(1, 2);
        EXPECT_EQ(solve(s, h, h).size, 4) << "undamaged";
        d.damage(h);
        EXPECT_THROW(solve(s, h, mcis::graph(2)), mcis::input_error) << d.name;
    }
    if (mcis::solver(mcis::device::automatic, 1).backend() == "cpu") {
        EXPECT_THROW(mcis::solver(mcis::device::gpu), mcis::device_error);
    }
    EXPECT_EQ(mcis::solve(mcis::graph(1), mcis::graph(1), {}, mcis::device::cpu, 1).size, 1);
}

} // namespace
