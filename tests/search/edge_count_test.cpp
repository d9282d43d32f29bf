#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "search/edge_count.h"
#include "search/edge_count_pays.h"

namespace {

// A graph of at most 64 vertices as one-word adjacency rows.
struct small_graph {
    int n;
    std::vector<uint64_t> rows;
};

small_graph random_small(int n, double p, std::mt19937& rng)
{
    small_graph g{n, std::vector<uint64_t>(n, 0)};
    std::bernoulli_distribution edge(p);
    for (int v = 0; v < n; v++)
        for (int w = v + 1; w < n; w++)
            if (edge(rng)) {
                g.rows[v] |= uint64_t{1} << w;
                g.rows[w] |= uint64_t{1} << v;
            }
    return g;
}

uint64_t all_of(int n)
{
    return n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Edge counts of the k-vertex induced subgraphs, by brute force: [k] holds
// every count some k vertices induce.
std::vector<std::set<int>> kept_edges(const small_graph& g)
{
    std::vector<std::set<int>> by_size(g.n + 1);
    for (uint64_t s = 0; s <= all_of(g.n); s++) {
        int edges = 0;
        for (int v = 0; v < g.n; v++)
            if (s >> v & 1)
                edges += __builtin_popcountll(g.rows[v] & s & ~(uint64_t{1} << v));
        by_size[__builtin_popcountll(s)].insert(edges / 2);
    }
    return by_size;
}

side_degrees side_of(const small_graph& g)
{
    side_degrees d;
    const uint64_t side = all_of(g.n);
    d.count<1>(&side, g.rows.data());
    return d;
}

// Every edge count that k vertices of a side can keep lies in the range the
// degrees give, so the bound of a class is at least the largest k at which
// both sides can keep equal counts. Sparse, dense and mixed sides, with
// loops (which are no edges).
TEST(EdgeCount, RangesHoldEveryInducedSubgraphAndTheBoundTheLargestCommonCount)
{
    std::mt19937 rng(5);
    int tight = 0, cut = 0;
    for (int rep = 0; rep < 60; rep++) {
        const double pa = 0.1 + 0.8 * (rep % 5) / 4.0, pb = 0.1 + 0.8 * (rep % 3) / 2.0;
        small_graph a = random_small(3 + rep % 8, pa, rng), b = random_small(4 + rep % 7, pb, rng);
        a.rows[0] |= 1; // a loop
        const std::vector<std::set<int>> ka = kept_edges(a), kb = kept_edges(b);
        side_degrees da = side_of(a), db = side_of(b);
        for (const auto& [g, d, k] : {std::tuple{&a, &da, &ka}, std::tuple{&b, &db, &kb}})
            for (int size = 0; size <= g->n; size++) {
                int least, most;
                d->edges_kept(size, &least, &most);
                EXPECT_LE(least, *(*k)[size].begin()) << "rep " << rep << " k " << size;
                EXPECT_GE(most, *(*k)[size].rbegin()) << "rep " << rep << " k " << size;
            }
        const int smaller = a.n < b.n ? a.n : b.n;
        int largest = 0;
        for (int size = smaller; size > 0 && largest == 0; size--)
            for (int e : ka[size])
                if (kb[size].count(e))
                    largest = size;
        const int bound = class_edge_bound(da, db, smaller, 0);
        EXPECT_GE(bound, largest) << "rep " << rep;
        EXPECT_LE(bound, smaller) << "rep " << rep;
        tight += bound == largest;
        cut += bound < smaller;
    }
    // The bound acts: it is often below the smaller side, and often exact.
    EXPECT_GT(cut, 10);
    EXPECT_GT(tight, 30);
}

// The degrees of a side of masks of two and four words (pairs of up to 128
// and 254 vertices), loops aside: their count, sum and smallest and largest
// sums as counted one by one.
TEST(EdgeCount, DegreesOfWideSides)
{
    std::mt19937 rng(8);
    for (const int n : {100, 200}) {
        const unsigned words = n <= 128 ? 2 : 4;
        std::vector<uint64_t> rows(static_cast<size_t>(n) * words, 0), side(words, 0);
        std::vector<std::vector<char>> adj(n, std::vector<char>(n, 0));
        std::bernoulli_distribution edge(0.2), in_side(0.6);
        for (int v = 0; v < n; v++)
            for (int w = v; w < n; w++)
                if (edge(rng)) { // v == w: a loop
                    adj[v][w] = adj[w][v] = 1;
                    rows[v * words + w / 64] |= uint64_t{1} << (w % 64);
                    rows[w * words + v / 64] |= uint64_t{1} << (v % 64);
                }
        std::vector<int> members;
        for (int v = 0; v < n; v++)
            if (in_side(rng)) {
                members.push_back(v);
                side[v / 64] |= uint64_t{1} << (v % 64);
            }
        std::vector<int> degrees;
        for (int v : members) {
            int d = 0;
            for (int w : members)
                d += w != v && adj[v][w];
            degrees.push_back(d);
        }
        std::sort(degrees.begin(), degrees.end());
        side_degrees d;
        if (words == 2)
            d.count<2>(side.data(), rows.data());
        else
            d.count<4>(side.data(), rows.data());
        ASSERT_EQ(d.n, static_cast<int>(members.size())) << n;
        EXPECT_EQ(d.sum, std::accumulate(degrees.begin(), degrees.end(), 0)) << n;
        for (int r : {1, 7, d.n / 2, d.n}) {
            int smallest, largest;
            d.extremes(r, &smallest, &largest);
            EXPECT_EQ(smallest, std::accumulate(degrees.begin(), degrees.begin() + r, 0)) << n << " r " << r;
            EXPECT_EQ(largest, std::accumulate(degrees.end() - r, degrees.end(), 0)) << n << " r " << r;
        }
    }
}

// Sides that share no second pair, and sides that share three of four.
TEST(EdgeCount, CliqueAgainstCycleAndEmptySides)
{
    small_graph k5{5, std::vector<uint64_t>(5)}, empty5{5, std::vector<uint64_t>(5, 0)};
    for (int v = 0; v < 5; v++)
        k5.rows[v] = all_of(5) & ~(uint64_t{1} << v);
    small_graph k4{4, std::vector<uint64_t>(4)}, c4{4, std::vector<uint64_t>(4)};
    for (int v = 0; v < 4; v++) {
        k4.rows[v] = all_of(4) & ~(uint64_t{1} << v);
        c4.rows[v] = (uint64_t{1} << (v + 1) % 4) | (uint64_t{1} << (v + 3) % 4);
    }
    side_degrees a = side_of(k5), b = side_of(empty5), c = side_of(k4), d = side_of(c4);
    EXPECT_EQ(class_edge_bound(a, b, 5, 0), 1);
    // K4's three vertices keep 3 edges, C4's 2: two of each, one edge.
    EXPECT_EQ(class_edge_bound(c, d, 4, 0), 2);
    // Tried no lower than 3, the class reports that none fits.
    EXPECT_EQ(class_edge_bound(c, d, 4, 3), 2);
    // A run whose classes must add 3 pairs between them fails; 2 hold.
    mask_domain<1> run[1] = {};
    run[0].left[0] = all_of(4);
    run[0].right[0] = all_of(4);
    run[0].left_count = run[0].right_count = 4;
    EXPECT_FALSE(edge_count_holds<1>(run, 1, 4, 3, k4.rows.data(), c4.rows.data()));
    EXPECT_TRUE(edge_count_holds<1>(run, 1, 4, 2, k4.rows.data(), c4.rows.data()));
}

// The test runs on pairs whose densities differ by more than chance: not on
// graphs of one density (an ARG pair of 70 vertices, 210 and 208 edges),
// nor on small graphs whose counts differ by a few edges; on graphs of
// clearly different densities, large or small.
TEST(EdgeCount, PairsTestedAreThoseOfDifferentDensities)
{
    const struct {
        double e0, n0, e1, n1;
        bool pays;
    } cases[] = {{210, 70, 208, 70, false},  {20, 20, 16, 20, false}, {10, 10, 13, 10, false},
                 {240, 120, 317, 120, true}, {62, 30, 203, 48, true}, {321, 120, 638, 120, true},
                 {0, 1, 5, 4, false},        {0, 10, 0, 12, false}};
    for (const auto& c : cases)
        EXPECT_EQ(edge_count_pays(c.e0, c.n0, c.e1, c.n1), c.pays) << c.e0 << "/" << c.n0 << " " << c.e1 << "/" << c.n1;
}

} // namespace
