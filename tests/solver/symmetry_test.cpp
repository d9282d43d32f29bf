// Pruning by the graphs' automorphisms: graphs with large groups (complete
// graphs, cycles, grids, disjoint copies) against the tests' reference, and
// what the pruning saves where the groups are large.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include <unistd.h>

#include "mcis/mcis.h"
#include "search/symmetry.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct family {
    const char* name;
    test_graph g;
};

std::vector<family> families()
{
    std::mt19937 rng(5);
    test_graph star = complete_bipartite(1, 5);
    test_graph loops = cycle(6); // loops on every other vertex halve the group
    for (int v = 0; v < 6; v += 2)
        loops.add(v, v);
    return {{"K5", complete(5)},
            {"C7", cycle(7)},
            {"C8", cycle(8)},
            {"P6", path(6)},
            {"grid 3x3", grid(3, 3)},
            {"grid 3x4", grid(3, 4)},
            {"grid 2x2x3", grid(2, 2, 3)},
            {"3 K3", copies(complete(3), 3)},
            {"2 C5", copies(cycle(5), 2)},
            {"4 K1", test_graph(4)},
            {"star", star},
            {"K3,3", complete_bipartite(3, 3)},
            {"C6 with loops", loops},
            {"random", random_graph(9, 0.4, rng)}};
}

// Every pair of the families, connected or not, with the pruning on and off,
// on one thread and on all: the sizes are the references'. Without the
// greedy dive's answer, a branch skipped wrongly would show.
TEST(Symmetry, SizesOfSymmetricPairsMatchTheReference)
{
    const std::vector<family> all = families();
    for (unsigned threads : {1u, std::max(2u, std::thread::hardware_concurrency())}) {
        mcis::solver s(mcis::device::cpu, threads);
        for (const family& f0 : all)
            for (const family& f1 : all) {
                const int expected = reference_mcis(f0.g, f1.g);
                const int expected_connected = f0.g.n <= 12 ? reference_connected_mcis(f0.g, f1.g) : -1;
                for (bool symmetry : {true, false})
                    for (bool greedy : {true, false})
                        for (bool connected : {false, true}) {
                            if (connected && expected_connected < 0)
                                continue;
                            mcis::options o;
                            o.measures.symmetry = symmetry;
                            o.measures.greedy_start = greedy;
                            o.connected = connected;
                            const mcis::result r = s.solve(to_graph(f0.g), to_graph(f1.g), o);
                            const std::string what = std::string(f0.name) + " / " + f1.name + " threads "
                                                     + std::to_string(threads) + " symmetry " + std::to_string(symmetry)
                                                     + " greedy " + std::to_string(greedy) + " connected "
                                                     + std::to_string(connected);
                            EXPECT_TRUE(r.complete && r.valid) << what << " " << r.fault;
                            EXPECT_TRUE(is_common_induced(f0.g, f1.g, r.pairs)) << what;
                            EXPECT_EQ(r.size, connected ? expected_connected : expected) << what;
                            if (connected) {
                                EXPECT_TRUE(is_connected_subgraph(f0.g, left_side(r.pairs))) << what;
                            }
                        }
            }
    }
}

// Four 5-cycles against four 5-paths: the groups have 10^4 * 4! and
// 2^4 * 4! elements, and the search without them branches about a
// thousand times as often.
TEST(Symmetry, LargeGroupsCutTheTree)
{
    if (!mcis::symmetry_in_build())
        GTEST_SKIP() << "built without nauty: no pruning by symmetry";
    const test_graph a = copies(cycle(5), 4), b = copies(path(5), 4);
    mcis::solver s(mcis::device::cpu, 1);
    mcis::options with, without;
    without.measures.symmetry = false;
    const mcis::result pruned = s.solve(to_graph(a), to_graph(b), with);
    const mcis::result full = s.solve(to_graph(a), to_graph(b), without);
    EXPECT_EQ(pruned.size, 16);
    EXPECT_EQ(full.size, 16);
    EXPECT_GT(full.stats.branches, 100 * pruned.stats.branches)
        << full.stats.branches << " against " << pruned.stats.branches;
}

// The orbits answered for a node depend on its fixed vertices as a set and
// on its free set: queries that differ in either alone, asked one after the
// other (as the search asks them, with answers kept for reuse), each get
// their own group's orbits.
TEST(Symmetry, OrbitsFollowTheFixedAndFreeVertices)
{
    if (!mcis::symmetry_in_build())
        GTEST_SKIP() << "built without nauty: no pruning by symmetry";
    // The path 0-1-2-3-4: its one automorphism is the reflection v -> 4 - v.
    const unsigned n = 5;
    std::vector<uchar> relations(n * n, 0), keys(n, 0);
    for (unsigned v = 0; v + 1 < n; v++)
        relations[v * n + v + 1] = relations[(v + 1) * n + v] = 1;
    mcis::search::graph_symmetry path5(relations.data(), n, keys.data());
    ASSERT_TRUE(path5.has_symmetry());
    const std::vector<char> all(n, 1), no_four = {1, 1, 1, 1, 0}, no_ends = {0, 1, 1, 1, 0};
    std::vector<int> orbit;
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(path5.orbits({}, all, orbit));
        EXPECT_EQ(orbit, (std::vector<int>{0, 1, 2, 1, 0}));
        EXPECT_FALSE(path5.orbits({}, no_four, orbit)) << "4 is kept apart from 0: no reflection";
        ASSERT_TRUE(path5.orbits({}, no_ends, orbit));
        EXPECT_EQ(orbit, (std::vector<int>{0, 1, 2, 1, 0}));
        EXPECT_FALSE(path5.orbits({1}, all, orbit)) << "fixing 1 leaves the identity";
        ASSERT_TRUE(path5.orbits({2}, all, orbit));
        EXPECT_EQ(orbit, (std::vector<int>{0, 1, 2, 1, 0}));
        EXPECT_FALSE(path5.orbits({2, 1}, all, orbit));
        EXPECT_FALSE(path5.orbits({1, 2}, all, orbit));
    }
}

// The orbits of the stabiliser of `fixed` (each) and `free_set` (as a set),
// by trying every permutation: the smallest vertex of each orbit.
std::vector<int> brute_force_orbits(const std::vector<uchar>& rel, const std::vector<uchar>& keys, unsigned n,
                                    const std::vector<unsigned>& fixed, const std::vector<char>& free_set)
{
    std::vector<int> orbit(n), perm(n);
    std::iota(orbit.begin(), orbit.end(), 0);
    std::iota(perm.begin(), perm.end(), 0);
    do {
        bool automorphism = true;
        for (unsigned v : fixed)
            automorphism = automorphism && perm[v] == static_cast<int>(v);
        for (unsigned v = 0; v < n && automorphism; v++) {
            automorphism = keys[v] == keys[perm[v]] && free_set[v] == free_set[perm[v]];
            for (unsigned u = 0; u < n && automorphism; u++)
                automorphism = u == v || rel[v * n + u] == rel[perm[v] * n + perm[u]];
        }
        if (automorphism)
            for (unsigned v = 0; v < n; v++)
                orbit[v] = std::min(orbit[v], orbit[perm[v]] = std::min(orbit[v], orbit[perm[v]]));
    } while (std::next_permutation(perm.begin(), perm.end()));
    // Orbit minima through chains of merges.
    for (bool changed = true; changed;) {
        changed = false;
        for (unsigned v = 0; v < n; v++)
            if (orbit[orbit[v]] != orbit[v]) {
                orbit[v] = orbit[orbit[v]];
                changed = true;
            }
    }
    return orbit;
}

// Graphs full of twins (a random base whose vertices are blown up into
// classes of false twins, or of true twins under one code both ways), with
// several relation codes, one-way codes and keys among them: the orbits of
// every query are those that trying every permutation finds.
TEST(Symmetry, OrbitsOfGraphsWithTwinsMatchBruteForce)
{
    if (!mcis::symmetry_in_build())
        GTEST_SKIP() << "built without nauty: no pruning by symmetry";
    std::mt19937 rng(11);
    for (int trial = 0; trial < 150; trial++) {
        const unsigned base = 2 + rng() % 3;
        std::vector<unsigned> of;        // each vertex's base vertex
        std::vector<uchar> inside(base); // the code within each class
        for (unsigned b = 0; b < base; b++) {
            inside[b] = rng() % 3 == 0 ? static_cast<uchar>(1 + rng() % 2) : 0;
            for (unsigned k = 1 + rng() % 3; k > 0 && of.size() < 7; k--)
                of.push_back(b);
        }
        const unsigned n = static_cast<unsigned>(of.size());
        const bool directed = trial % 3 == 2;
        std::vector<uchar> base_rel(base * base, 0), keys(n);
        for (unsigned a = 0; a < base; a++)
            for (unsigned b = a + 1; b < base; b++) {
                base_rel[a * base + b] = static_cast<uchar>(rng() % 3);
                base_rel[b * base + a] = directed ? static_cast<uchar>(rng() % 3) : base_rel[a * base + b];
            }
        std::vector<uchar> base_key(base);
        for (unsigned b = 0; b < base; b++)
            base_key[b] = static_cast<uchar>(trial % 2 ? rng() % 2 : 0);
        std::vector<uchar> rel(n * n, 0);
        for (unsigned v = 0; v < n; v++) {
            keys[v] = base_key[of[v]];
            for (unsigned u = 0; u < n; u++)
                if (u != v)
                    rel[v * n + u] = of[u] == of[v] ? inside[of[v]] : base_rel[of[v] * base + of[u]];
        }
        mcis::search::graph_symmetry g(rel.data(), n, keys.data());
        for (int query = 0; query < 6; query++) {
            std::vector<unsigned> fixed;
            std::vector<char> free_set(n);
            for (unsigned v = 0; v < n; v++) {
                free_set[v] = rng() % 4 != 0;
                if (query > 0 && rng() % 5 == 0)
                    fixed.push_back(v);
            }
            if (query == 0)
                std::fill(free_set.begin(), free_set.end(), 1);
            const std::vector<int> expected = brute_force_orbits(rel, keys, n, fixed, free_set);
            bool moved = false;
            for (unsigned v = 0; v < n; v++)
                moved = moved || expected[v] != static_cast<int>(v);
            std::vector<int> orbit;
            const bool symmetric = g.orbits(fixed, free_set, orbit);
            EXPECT_EQ(symmetric, moved) << "trial " << trial << " query " << query;
            if (symmetric && moved) {
                EXPECT_EQ(orbit, expected) << "trial " << trial << " query " << query;
            }
        }
    }
}

long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Solving on a fresh thread each time (as a binding does) keeps memory
// flat: the symmetry pass's per-thread work space goes with its thread.
TEST(Symmetry, SolvesOnFreshThreadsDoNotGrowTheProcess)
{
    if (!mcis::symmetry_in_build())
        GTEST_SKIP() << "built without nauty";
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory";
    const mcis::graph a = to_graph(cycle(8)), b = to_graph(path(8));
    mcis::solver s(mcis::device::cpu, 2);
    auto solve_on_new_threads = [&](int times) {
        for (int k = 0; k < times; k++)
            std::thread([&] { EXPECT_EQ(s.solve(a, b).size, 7); }).join();
    };
    solve_on_new_threads(200);
    const long before = resident_kib();
    solve_on_new_threads(3000);
    // About 4.6 KiB a solve was kept before: 13 MiB here.
    EXPECT_LT(resident_kib() - before, 4096) << "KiB grown over 3000 solves";
}

} // namespace
