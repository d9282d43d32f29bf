#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "proof/doomed_vertex.h"

namespace {

// A node: a run of records at one level over shuffled vertex arrays, with
// relation codes 0 .. kinds-1 (not symmetric: directed pairs split so too).
struct node {
    unsigned kinds, n0, n1, level = 2;
    std::vector<uchar> mat0, mat1;
    std::vector<uint8_t> left, right;
    std::vector<bidomain<uint8_t>> domains;
    std::vector<std::array<uint8_t, 2>> current;
    unsigned count = 0;

    node(std::mt19937& rng, unsigned kinds, unsigned most_side)
        : kinds(kinds), n0(8 + rng() % 12), n1(8 + rng() % 12), mat0(n0 * n0), mat1(n1 * n1), left(n0), right(n1),
          domains(64), current(n0 + n1)
    {
        for (uchar& c : mat0)
            c = static_cast<uchar>(rng() % kinds);
        for (uchar& c : mat1)
            c = static_cast<uchar>(rng() % kinds);
        std::iota(left.begin(), left.end(), 0);
        std::iota(right.begin(), right.end(), 0);
        std::shuffle(left.begin(), left.end(), rng);
        std::shuffle(right.begin(), right.end(), rng);
        unsigned l = 0, r = 0;
        while (l < n0 && r < n1) {
            const unsigned a = std::min(n0 - l, 1 + static_cast<unsigned>(rng() % most_side));
            const unsigned b = std::min(n1 - r, 1 + static_cast<unsigned>(rng() % most_side));
            add_bidomain(domains.data(), &count, l, r, a, b, 0, level);
            l += a;
            r += b;
        }
    }

    // Codes 0 and 1 split by partition, more by codes.
    relation_matrices matrices() const { return relation_matrices{mat0.data(), mat1.data(), n0, n1, kinds > 2}; }
    range_state<uint8_t> state()
    {
        return range_state<uint8_t>{domains.data(),
                                    count,
                                    static_cast<unsigned>(domains.size()),
                                    reinterpret_cast<uint8_t(*)[2]>(current.data()),
                                    left.data(),
                                    right.data()};
    }
    unsigned bound() const { return run_bound(domains.data(), 0, count); }

    // What the split makes of the pair of g0 vertex x and g1 vertex y, both
    // of record k: the sum of its children's bounds.
    unsigned split_sum(unsigned k, uint8_t x, uint8_t y) const
    {
        node child = *this;
        bidomain<uint8_t>* b = &child.domains[k];
        take_given_vertex(child.left.data(), child.right.data(), b, x, false);
        uint8_t* partners = child.right.data() + b->right_start;
        std::swap(*std::find(partners, partners + b->right_count + 1, y), partners[b->right_count]);
        child.current[level] = {x, y};
        child.domains.resize(child.count + 2 * 256);
        return generate_next_domains(child.domains.data(), &child.count, level + 1, child.left.data(),
                                     child.right.data(), x, y, 0u, child.matrices());
    }
};

// The sum a pair's children may add is what the split makes of it, on plain
// and labelled relations, in every record and for every pair.
TEST(DoomedVertex, AChildsSumIsWhatTheSplitMakes)
{
    std::mt19937 rng(3);
    mcis::proof::doomed_vertex<uint8_t> doomed;
    for (unsigned round = 0; round < 60; round++) {
        node n(rng, round % 3 == 0 ? 2 : 4, 5);
        const range_state<uint8_t> s = n.state();
        for (unsigned k = 0; k < n.count; k++) {
            const bidomain<uint8_t>& b = n.domains[k];
            for (unsigned i = 0; i < b.left_count; i++)
                for (unsigned j = 0; j < b.right_count; j++) {
                    const uint8_t x = n.left[b.left_start + i], y = n.right[b.right_start + j];
                    ASSERT_EQ(doomed.child_sum(s, 0, n.matrices(), x, y, ~0u), n.split_sum(k, x, y))
                        << "round " << round << ", pair " << int(x) << "-" << int(y);
                }
        }
    }
}

// The vertex found is doomed by the split's own sums, on the smaller side of
// a class tested, with the fewest partners of those doomed; none is found
// when none is doomed, or the node is not close to failing. Best sizes
// range from the bound's slack down to failing.
TEST(DoomedVertex, TheVertexFoundIsDoomedWithTheFewestPartners)
{
    std::mt19937 rng(5);
    mcis::proof::doomed_vertex<uint8_t> doomed;
    unsigned found = 0, none = 0;
    for (unsigned round = 0; round < 400; round++) {
        node n(rng, round % 2 ? 2 : 3, 6);
        const unsigned bound = n.level + n.bound();
        const unsigned best = bound - 1 - rng() % (COUNT_FILTER_SLACK + 2);
        // Doomed by the split: every pair's child no better than the best.
        unsigned fewest = ~0u;
        std::vector<std::pair<unsigned, bool>> doomed_ones; // (vertex, right), with the fewest partners
        for (unsigned k = 0; k < n.count; k++) {
            const bidomain<uint8_t>& b = n.domains[k];
            if (b.left_count > COUNT_FILTER_TESTED_SIDE || b.right_count > COUNT_FILTER_TESTED_SIDE)
                continue;
            for (int right = 0; right < 2; right++) {
                if (right ? b.right_count > b.left_count : b.left_count > b.right_count)
                    continue;
                const unsigned own = right ? b.right_count : b.left_count, other = right ? b.left_count : b.right_count;
                for (unsigned i = 0; i < own; i++) {
                    const uint8_t v = right ? n.right[b.right_start + i] : n.left[b.left_start + i];
                    bool all_fail = true;
                    for (unsigned j = 0; j < other && all_fail; j++) {
                        const uint8_t u = right ? n.left[b.left_start + j] : n.right[b.right_start + j];
                        all_fail = n.level + 1 + (right ? n.split_sum(k, u, v) : n.split_sum(k, v, u)) <= best;
                    }
                    if (!all_fail || other > fewest)
                        continue;
                    if (other < fewest)
                        doomed_ones.clear();
                    fewest = other;
                    doomed_ones.push_back({v, right == 1});
                }
            }
        }
        const bool tested = bound > best && bound <= best + COUNT_FILTER_SLACK;
        unsigned vertex = 0;
        bool right = false;
        const range_state<uint8_t> s = n.state();
        const bool any = doomed.find(s, 0, n.level, n.bound(), best, n.matrices(), &vertex, &right);
        if (!tested || doomed_ones.empty()) {
            EXPECT_FALSE(any) << "round " << round;
            none++;
            continue;
        }
        ASSERT_TRUE(any) << "round " << round << ": a doomed vertex was missed";
        found++;
        EXPECT_NE(std::find(doomed_ones.begin(), doomed_ones.end(), std::make_pair(vertex, right)), doomed_ones.end())
            << "round " << round << ": vertex " << vertex << (right ? " (right)" : " (left)");
    }
    EXPECT_GT(found, 20u);
    EXPECT_GT(none, 20u);
}

} // namespace
