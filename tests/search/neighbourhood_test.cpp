// The neighbourhood search beside the exact search: what it returns is
// always a common induced subgraph, never smaller than where it started, it
// ends at its stop, from part of an isomorphism it finds the whole, and a
// step longer than the slices it is given goes on from slice to slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "search/greedy.h"
#include "search/host_split.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A pair as the search layer takes it: plain relation codes, one key.
struct search_pair {
    std::vector<uchar> mat0, mat1, keys0, keys1;
    mcis::search::host_inputs in{};
    mcis::search::group_list root;

    search_pair(const test_graph& a, const test_graph& b)
        : mat0(a.n * a.n), mat1(b.n * b.n), keys0(a.n, 0), keys1(b.n, 0)
    {
        for (int v = 0; v < a.n; v++)
            for (int u = 0; u < a.n; u++)
                mat0[v * a.n + u] = a.adj[v][u];
        for (int v = 0; v < b.n; v++)
            for (int u = 0; u < b.n; u++)
                mat1[v * b.n + u] = b.adj[v][u];
        in.matrices =
            relation_matrices{mat0.data(), mat1.data(), static_cast<unsigned>(a.n), static_cast<unsigned>(b.n), false};
        in.key0 = keys0.data();
        in.key1 = keys1.data();
        in.wide = std::max(a.n, b.n) > 254;
        mcis::search::write_root_group(in, root);
    }
};

mapping_t as_mapping(const mcis::search::host_best& best)
{
    mapping_t m;
    for (unsigned i = 0; i < best.size; i++)
        m.push_back({static_cast<int>(best.pairs[2 * i]), static_cast<int>(best.pairs[2 * i + 1])});
    return m;
}

TEST(NeighbourhoodSearch, KeepsMappingsValidAndNeverWorse)
{
    std::mt19937 rng(4);
    for (int k = 0; k < 8; k++) {
        const test_graph a = random_graph(12 + k, 0.2 + 0.05 * k, rng), b = random_graph(14, 0.4, rng);
        search_pair p(a, b);
        mcis::search::host_best best;
        mcis::search::take_first_pair(p.in, p.root, best);
        ASSERT_EQ(best.size, 1u);
        mcis::search::neighbourhood_search local(p.in, p.root, 64);
        const mcis::util::stop_condition stop = mcis::util::stop_condition().within(0.05);
        local.improve(best, stop);
        EXPECT_GE(best.size, 1u);
        EXPECT_TRUE(is_common_induced(a, b, as_mapping(best))) << "pair " << k;
        EXPECT_GT(local.steps(), 0u);
        EXPECT_LE(static_cast<int>(best.size), reference_mcis(a, b)) << "pair " << k;
    }
}

// A permuted copy of a, and the first `pairs` pairs of the isomorphism.
test_graph permuted(const test_graph& a, std::mt19937& rng, mcis::search::host_best& start, unsigned pairs)
{
    std::vector<int> perm(a.n);
    for (int i = 0; i < a.n; i++)
        perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    test_graph b(a.n);
    for (int v = 0; v < a.n; v++)
        for (int u = v + 1; u < a.n; u++)
            if (a.adj[v][u])
                b.add(perm[v], perm[u]);
    for (unsigned v = 0; v < pairs; v++) {
        start.pairs.push_back(v);
        start.pairs.push_back(static_cast<unsigned>(perm[v]));
    }
    start.size = pairs;
    return b;
}

TEST(NeighbourhoodSearch, CompletesPartOfAnIsomorphism)
{
    std::mt19937 rng(9);
    const test_graph a = random_graph(40, 0.3, rng);
    mcis::search::host_best best;
    const test_graph b = permuted(a, rng, best, 8); // a fifth of the isomorphism
    search_pair p(a, b);
    mcis::search::neighbourhood_search local(p.in, p.root, 64);
    const mcis::util::stop_condition stop = mcis::util::stop_condition().within(2.0);
    // Until the whole graph is matched or the stop comes.
    while (best.size < 40 && !stop.requested())
        local.improve(best, stop.within(0.05));
    EXPECT_EQ(best.size, 40u);
    EXPECT_TRUE(is_common_induced(a, b, as_mapping(best)));
}

// On a pair of 1,500 vertices a step takes from the root the thousand pairs
// it keeps, which costs more than a slice of a tenth of a millisecond: it
// finishes only if each slice goes on where the last one left it.
TEST(NeighbourhoodSearch, GoesOnWithAStepLongerThanItsSlices)
{
    std::mt19937 rng(3);
    const test_graph a = random_graph(1500, 0.004, rng);
    mcis::search::host_best best;
    const test_graph b = permuted(a, rng, best, 1200);
    search_pair p(a, b);
    mcis::search::neighbourhood_search local(p.in, p.root, 64);
    const mcis::util::stop_condition stop = mcis::util::stop_condition().within(30.0);
    unsigned slices = 0;
    while (best.size == 1200 && !stop.requested()) {
        local.improve(best, stop.within(0.0001));
        slices++;
    }
    EXPECT_GT(best.size, 1200u) << slices << " slices";
    EXPECT_GT(slices, 1u); // the step did not fit one slice
    EXPECT_TRUE(is_common_induced(a, b, as_mapping(best)));
}

} // namespace
