#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "search/bidomain.h"
#include "search/range_layout.h"
#include "search/search_step.h"

namespace {

const search_tactics plain;
const search_tactics connected{true};

// Bound of the run on top of the stack.
template <class Id>
unsigned top_bound(const bidomain<Id>* d, unsigned n)
{
    const unsigned start = top_run_start(d, n);
    return run_bound(d, start, n - start);
}

std::vector<uchar> bytes(std::initializer_list<int> values)
{
    std::vector<uchar> v;
    for (int x : values)
        v.push_back(static_cast<uchar>(x));
    return v;
}

TEST(Primitives, MinimumAndNextSmallest)
{
    std::vector<uchar> a = bytes({9, 4, 7, 4, 255, 2});
    EXPECT_EQ(find_min_value(a.data(), 0, 0), 255);
    EXPECT_EQ(find_min_value(a.data(), 0, 5), 4);
    EXPECT_EQ(find_min_value(a.data(), 4, 1), 255) << "a 255 in the range is never reported";
    EXPECT_EQ(index_of_next_smallest<uchar>(a.data(), 0, 4, 255), 1) << "the first of equal values wins";
    EXPECT_EQ(index_of_next_smallest<uchar>(a.data(), 0, 4, 4), 2);
    EXPECT_EQ(index_of_next_smallest<uchar>(a.data(), 0, 4, 9), 255);
    EXPECT_EQ(index_of_next_smallest<uchar>(a.data(), 0, 0, 255), 255);
    EXPECT_EQ(index_of_next_smallest<uchar>(a.data(), 2, 4, 3), 1) << "offsets count from the range start";
}

TEST(Primitives, PartitionKeepsAdjacentOrder)
{
    uchar row[64] = {};
    row[3] = row[5] = row[1] = 1;
    std::vector<uchar> a = bytes({0, 3, 2, 5, 4, 1});
    EXPECT_EQ(partition(a.data(), 0, 6, row), 3);
    EXPECT_EQ(std::vector<uchar>(a.begin(), a.begin() + 3), bytes({3, 5, 1}));
    std::vector<uchar> rest(a.begin() + 3, a.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, bytes({0, 2, 4}));

    uchar none[64] = {};
    std::vector<uchar> b = bytes({4, 2, 6});
    EXPECT_EQ(partition(b.data(), 0, 3, none), 0);
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, bytes({2, 4, 6})) << "the same vertices, in any order";
    b = bytes({4, 2, 6});
    uchar all[64];
    std::fill(all, all + 64, 1);
    EXPECT_EQ(partition(b.data(), 0, 3, all), 3);
    EXPECT_EQ(b, bytes({4, 2, 6}));
}

TEST(Primitives, RemoveAndAdd)
{
    std::vector<uchar> a = bytes({8, 3, 5, 1});
    uchar start = 0, count = 4;
    remove_from_domain<uchar>(a.data(), &start, &count, 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(a, bytes({8, 1, 5, 3}));

    bidomain<uchar> d[2];
    unsigned n = 0;
    add_bidomain(d, &n, 1, 2, 3, 4, 1, 5);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d[0].last_partner, 255);
    EXPECT_EQ(d[0].right_total, 4);
    EXPECT_FALSE(is_taken(d[0]));
}

// A taken record still counts its taken vertex: that vertex has partners
// left to try. Its right side counts the whole range.
TEST(Primitives, BoundCountsTakenRecordsWhole)
{
    bidomain<uchar> d[4];
    unsigned n = 0;
    add_bidomain(d, &n, 0, 0, 5, 5, 0, 1); // another level: not counted
    add_bidomain(d, &n, 0, 0, 3, 7, 0, 2); // min(3, 7) = 3
    add_bidomain(d, &n, 3, 7, 4, 2, 0, 2); // min(4, 2) = 2
    add_bidomain(d, &n, 7, 9, 2, 6, 0, 2);
    d[3].left_count = 1; // taken: one vertex behind its range
    d[3].right_count = 5;
    EXPECT_EQ(top_bound(d, n), 3u + 2u + 2u);
    EXPECT_EQ(run_bound(d, 1, 3), 3u + 2u + 2u) << "the same run, counted from its bottom";
    EXPECT_EQ(run_length(d, n, 1), 3u);
    // A taken record whose taken vertex was its last still bounds one pair.
    d[3].left_count = 0;
    EXPECT_EQ(top_bound(d, n), 3u + 2u + 1u);
}

TEST(Primitives, SelectionSizeThenSmallestVertexThenTopmost)
{
    // left_vtx holds distinct ids; each record's left range is one slice.
    std::vector<uchar> left = bytes({9, 8, 1, 7, 6, 5, 3, 4});
    bidomain<uchar> d[4];
    unsigned n = 0;
    add_bidomain(d, &n, 0, 0, 2, 2, 1, 1); // size 2, min 8
    add_bidomain(d, &n, 2, 0, 2, 1, 0, 1); // size 2, min 1, not adjacent
    add_bidomain(d, &n, 4, 0, 2, 2, 1, 1); // size 2, min 5
    add_bidomain(d, &n, 6, 0, 2, 3, 1, 1); // size 3, min 3
    select_bidomain(d, n, left.data(), 1, plain);
    EXPECT_EQ(d[3].left_start, 2) << "equal sizes: the smallest left id wins wherever it lies";
    EXPECT_EQ(d[1].left_start, 6) << "whole records exchange places";

    n = 0;
    add_bidomain(d, &n, 0, 0, 2, 2, 1, 1);
    add_bidomain(d, &n, 2, 0, 2, 1, 0, 1);
    add_bidomain(d, &n, 4, 0, 2, 2, 1, 1);
    add_bidomain(d, &n, 6, 0, 2, 3, 1, 1);
    select_bidomain(d, n, left.data(), 1, connected);
    EXPECT_EQ(d[3].left_start, 4) << "connected: the non-adjacent record is passed over";

    // Connected at level 0: every record is eligible.
    n = 0;
    add_bidomain(d, &n, 2, 0, 2, 2, 0, 0);
    add_bidomain(d, &n, 0, 0, 3, 3, 0, 0);
    select_bidomain(d, n, left.data(), 0, connected);
    EXPECT_EQ(d[1].left_start, 2);

    // Connected, level 1, nothing adjacent: nothing moves.
    n = 0;
    add_bidomain(d, &n, 2, 0, 1, 1, 0, 1);
    add_bidomain(d, &n, 0, 0, 2, 2, 0, 1);
    select_bidomain(d, n, left.data(), 1, connected);
    EXPECT_EQ(d[1].left_start, 0);

    // Identical records: the topmost stays.
    std::vector<uchar> same = bytes({2, 2});
    n = 0;
    add_bidomain(d, &n, 0, 0, 1, 1, 0, 0);
    add_bidomain(d, &n, 1, 1, 1, 1, 0, 0);
    select_bidomain(d, n, same.data(), 0, plain);
    EXPECT_EQ(d[1].left_start, 1);
}

// The partners of a taken vertex come in ascending id order, each once, even
// when the right range is reordered in between.
TEST(Primitives, PartnersInIdOrderDespiteReordering)
{
    std::vector<uchar> left = bytes({4, 2, 6});
    std::vector<uchar> right = bytes({7, 3, 9, 1});
    bidomain<uchar> d[1];
    unsigned n = 0;
    add_bidomain(d, &n, 0, 0, 3, 4, 0, 0);
    uchar v = take_vertex(left.data(), right.data(), &d[0], plain);
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(is_taken(d[0]));
    EXPECT_EQ(d[0].left_count, 2);
    EXPECT_EQ(left[2], 2) << "the taken vertex sits just behind the left range";
    EXPECT_EQ(take_vertex(left.data(), right.data(), &d[0], plain), 2) << "a taken record keeps its vertex";

    std::vector<int> partners;
    uchar w;
    while ((w = advance_partner(left.data(), right.data(), &d[0])) != no_vertex<uchar>()) {
        partners.push_back(w);
        EXPECT_EQ(right[d[0].right_count], w) << "the partner sits behind the shortened range";
        std::reverse(right.begin(), right.begin() + d[0].right_count); // another split's reordering
    }
    EXPECT_EQ(partners, (std::vector<int>{1, 3, 7, 9}));
    EXPECT_FALSE(is_taken(d[0]));
    EXPECT_EQ(d[0].last_partner, 255);
}

// A record with fewer g1 than g0 vertices branches on its smallest g1
// vertex, whose g0 partners come in id order; once they are used up that g1
// vertex is gone and the bound is one lower. Without smaller_side the same
// record branches on g0 and loses nothing from its bound.
TEST(Primitives, SmallerSideBranchesOnG1)
{
    std::vector<uchar> left = bytes({5, 1, 8}), right = bytes({6, 2});
    bidomain<uchar> d[1];
    unsigned n = 0;
    add_bidomain(d, &n, 0, 0, 3, 2, 1, 0);
    EXPECT_EQ(take_vertex(left.data(), right.data(), &d[0], plain), 2);
    EXPECT_TRUE(is_taken(d[0]) && branches_right(d[0]) && is_adjacent(d[0]));
    EXPECT_EQ(record_bound(d[0]), 2u) << "the pair being tried still counts";
    std::vector<int> partners;
    uchar v;
    while ((v = advance_partner(left.data(), right.data(), &d[0])) != no_vertex<uchar>()) {
        partners.push_back(v);
        EXPECT_EQ(left[d[0].left_count], v) << "the partner sits behind the shortened left range";
        EXPECT_EQ(right[d[0].right_count], 2) << "the fixed g1 vertex sits behind the right range";
        EXPECT_EQ(take_vertex(left.data(), right.data(), &d[0], plain), 2) << "a taken record keeps its vertex";
        std::reverse(left.begin(), left.begin() + d[0].left_count);
    }
    EXPECT_EQ(partners, (std::vector<int>{1, 5, 8}));
    EXPECT_FALSE(is_taken(d[0]) || branches_right(d[0]));
    EXPECT_TRUE(is_adjacent(d[0]));
    EXPECT_EQ(d[0].left_count, 3);
    EXPECT_EQ(d[0].right_count, 1);
    EXPECT_EQ(right[0], 6);
    EXPECT_EQ(record_bound(d[0]), 1u);

    search_tactics left_only;
    left_only.smaller_side = false;
    n = 0;
    add_bidomain(d, &n, 0, 0, 3, 2, 0, 0);
    EXPECT_EQ(take_vertex(left.data(), right.data(), &d[0], left_only), 1);
    EXPECT_FALSE(branches_right(d[0]));
    while (advance_partner(left.data(), right.data(), &d[0]) != no_vertex<uchar>()) {
    }
    EXPECT_EQ(record_bound(d[0]), 2u) << "a g0 vertex of the larger side left out lowers nothing";
    d[0].right_count = d[0].right_total = 0;
    EXPECT_TRUE(is_exhausted(d[0])) << "an empty g1 side is exhausted too";
}

// 16-bit ids, for graphs of more than 254 vertices: the same rules with ids
// and ranges beyond a byte.
TEST(Primitives, WideIdsBeyondAByte)
{
    std::vector<uint16_t> left = {700, 300, 256}, right = {900, 299, 1000, 65533};
    bidomain<uint16_t> d[1];
    unsigned n = 0;
    add_bidomain(d, &n, 0, 0, 3, 4, 0, 300);
    EXPECT_EQ(d[0].level, 300);
    EXPECT_EQ(d[0].last_partner, 65535);
    EXPECT_EQ(take_vertex(left.data(), right.data(), &d[0], plain), 256);
    std::vector<int> partners;
    uint16_t w;
    while ((w = advance_partner(left.data(), right.data(), &d[0])) != no_vertex<uint16_t>())
        partners.push_back(w);
    EXPECT_EQ(partners, (std::vector<int>{299, 900, 1000, 65533}));
    EXPECT_EQ(record_bound(d[0]), 2u) << "the vertex tried with every partner is gone";
}

// Two graphs of 4 vertices as relation matrices (row stride 4).
struct split_fixture {
    uchar mat0[16] = {};
    uchar mat1[16] = {};
    void edge(uchar* m, int a, int b) { m[a * 4 + b] = m[b * 4 + a] = 1; }
    relation_matrices matrices() const { return relation_matrices{mat0, mat1, 4, 4, false}; }
};

// g0: 0 adjacent to 1 and 2, not 3. g1: 0 adjacent to 1, not 2 and 3.
TEST(Split, ChildrenOrderAndEqualityCutOff)
{
    split_fixture f;
    f.edge(f.mat0, 0, 1);
    f.edge(f.mat0, 0, 2);
    f.edge(f.mat1, 0, 1);
    auto run = [&](unsigned inc, unsigned* count, bidomain<uchar>* d) {
        static uchar left[4], right[4];
        for (int i = 0; i < 4; i++)
            left[i] = right[i] = static_cast<uchar>(i);
        *count = 0;
        add_bidomain(d, count, 0, 0, 4, 4, 0, 0);
        uchar v = take_vertex(left, right, &d[0], plain);
        uchar w = advance_partner(left, right, &d[0]);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(w, 0);
        generate_next_domains(d, count, 1, left, right, v, w, inc, f.matrices());
    };
    bidomain<uchar> d[8];
    unsigned count;
    run(0, &count, d);
    ASSERT_EQ(count, 3u);
    // Non-adjacent child first: {3} x {2, 3}; then the adjacent child {1, 2} x {1}.
    EXPECT_EQ(d[1].left_count, 1);
    EXPECT_EQ(d[1].right_count, 2);
    EXPECT_FALSE(is_adjacent(d[1]));
    EXPECT_EQ(d[2].left_count, 2);
    EXPECT_EQ(d[2].right_count, 1);
    EXPECT_TRUE(is_adjacent(d[2]));
    EXPECT_EQ(d[2].level, 1);
    // Children bound: 1 + min(1, 2) + min(2, 1) = 3. At equality they go.
    run(3, &count, d);
    EXPECT_EQ(count, 1u);
    run(2, &count, d);
    EXPECT_EQ(count, 3u);
}

TEST(Split, OneSidedPartsYieldOneChildOrNone)
{
    split_fixture f;
    f.edge(f.mat0, 0, 1);
    f.edge(f.mat0, 0, 2);
    f.edge(f.mat1, 0, 1);
    f.edge(f.mat1, 0, 2);
    uchar left[3] = {0, 1, 2}, right[3] = {0, 1, 2};
    bidomain<uchar> d[6];
    unsigned count = 0;
    add_bidomain(d, &count, 0, 0, 3, 3, 0, 0);
    take_vertex(left, right, &d[0], plain);
    advance_partner(left, right, &d[0]);
    generate_next_domains<uchar>(d, &count, 1, left, right, 0, 0, 0, f.matrices());
    ASSERT_EQ(count, 2u) << "every left vertex adjacent: only the adjacent child";
    EXPECT_TRUE(is_adjacent(d[1]));

    // A taken record whose taken vertex was its last yields nothing.
    uchar l2[1] = {0}, r2[2] = {0, 1};
    count = 0;
    add_bidomain(d, &count, 0, 0, 1, 2, 0, 0);
    take_vertex(l2, r2, &d[0], plain);
    advance_partner(l2, r2, &d[0]);
    generate_next_domains<uchar>(d, &count, 1, l2, r2, 0, 0, 0, f.matrices());
    EXPECT_EQ(count, 1u);
}

// Plain 16-bit pairs split by their adjacency bits: the same children, in
// the same order and with the same vertex order, as by matrices of codes 0
// and 1, on random graphs of 300 and 200 vertices (rows of 5 and 4 words)
// and random runs of several records, with and without an early stop.
// Rows of bits and neighbour lists (degrees from about 6 to 126: lists
// compared whole and lists searched) give the split the codes' children.
TEST(Split, AdjacencyBitsAndListsSplitAsTheCodesDo)
{
    std::mt19937 rng(11);
    const unsigned n0 = 300, n1 = 200, words0 = 5, words1 = 4;
    for (int round = 0; round < 50; round++) {
        std::vector<uchar> mat0(n0 * n0, 0), mat1(n1 * n1, 0);
        std::vector<uint64_t> bits0(n0 * words0, 0), bits1(n1 * words1, 0);
        const double p = 0.02 + 0.1 * (round % 5);
        auto fill = [&](std::vector<uchar>& mat, std::vector<uint64_t>& bits, unsigned n, unsigned words) {
            for (unsigned v = 0; v < n; v++)
                for (unsigned u = v + 1; u < n; u++)
                    if (std::uniform_real_distribution<double>(0, 1)(rng) < p) {
                        mat[v * n + u] = mat[u * n + v] = 1;
                        bits[v * words + u / 64] |= uint64_t{1} << (u % 64);
                        bits[u * words + v / 64] |= uint64_t{1} << (v % 64);
                    }
        };
        fill(mat0, bits0, n0, words0);
        fill(mat1, bits1, n1, words1);
        std::vector<uint32_t> starts[2], items[2];
        for (int side = 0; side < 2; side++) {
            const unsigned n = side ? n1 : n0;
            const std::vector<uchar>& mat = side ? mat1 : mat0;
            starts[side].push_back(0);
            for (unsigned v = 0; v < n; v++) {
                for (unsigned u = 0; u < n; u++)
                    if (mat[v * n + u])
                        items[side].push_back(u);
                starts[side].push_back(static_cast<uint32_t>(items[side].size()));
            }
        }
        relation_matrices lists{nullptr, nullptr, n0, n1, false};
        lists.starts0 = starts[0].data();
        lists.starts1 = starts[1].data();
        lists.lists0 = items[0].data();
        lists.lists1 = items[1].data();
        relation_matrices codes{mat0.data(), mat1.data(), n0, n1, false};
        relation_matrices adjacency{nullptr, nullptr, n0, n1, false};
        adjacency.bits0 = bits0.data();
        adjacency.bits1 = bits1.data();
        adjacency.words0 = words0;
        adjacency.words1 = words1;
        for (unsigned v = 0; v < n0; v += 7)
            for (unsigned u = 0; u < n0; u++) {
                ASSERT_EQ(relation_code(adjacency, false, v, u), mat0[v * n0 + u]);
                ASSERT_EQ(relation_code(lists, false, v, u), mat0[v * n0 + u]) << v << " " << u;
            }

        // A run of records over shuffled vertex arrays, the pair (v, w) taken out.
        std::vector<uint16_t> left(n0), right(n1);
        std::iota(left.begin(), left.end(), 0);
        std::iota(right.begin(), right.end(), 0);
        std::shuffle(left.begin(), left.end(), rng);
        std::shuffle(right.begin(), right.end(), rng);
        const uint16_t v = left[n0 - 1], w = right[n1 - 1];
        std::vector<bidomain<uint16_t>> run(n0);
        unsigned count = 0, l = 0, r = 0;
        while (l < n0 - 1 && r < n1 - 1) {
            const unsigned a = std::min(n0 - 1 - l, 1 + static_cast<unsigned>(rng() % 60));
            const unsigned b = std::min(n1 - 1 - r, 1 + static_cast<unsigned>(rng() % 40));
            add_bidomain(run.data(), &count, l, r, a, b, rng() % 2, 3);
            l += a;
            r += b;
        }
        const unsigned best = round % 2 ? 0 : 3 + 40; // an early stop on half the rounds
        std::vector<bidomain<uint16_t>> by_codes = run, by_bits = run;
        by_codes.resize(count + 2 * count);
        by_bits.resize(count + 2 * count);
        std::vector<uint16_t> left_codes = left, right_codes = right, left_bits = left, right_bits = right;
        unsigned count_codes = count, count_bits = count;
        unsigned bound = 0;
        for (unsigned i = 0; i < count; i++)
            bound += record_bound(run[i]);
        const unsigned sum_codes = generate_next_domains(by_codes.data(), &count_codes, 4, left_codes.data(),
                                                         right_codes.data(), v, w, best, codes, bound);
        const unsigned sum_bits = generate_next_domains(by_bits.data(), &count_bits, 4, left_bits.data(),
                                                        right_bits.data(), v, w, best, adjacency, bound);
        std::vector<bidomain<uint16_t>> by_lists = run;
        by_lists.resize(count + 2 * count);
        std::vector<uint16_t> left_lists = left, right_lists = right;
        unsigned count_lists = count;
        const unsigned sum_lists = generate_next_domains(by_lists.data(), &count_lists, 4, left_lists.data(),
                                                         right_lists.data(), v, w, best, lists, bound);
        ASSERT_EQ(sum_lists, sum_codes) << "round " << round;
        ASSERT_EQ(count_lists, count_codes) << "round " << round;
        EXPECT_EQ(left_lists, left_codes);
        EXPECT_EQ(right_lists, right_codes);
        for (unsigned i = count; i < count_codes; i++)
            EXPECT_EQ(by_lists[i].left_count, by_codes[i].left_count);
        ASSERT_EQ(sum_bits, sum_codes) << "round " << round;
        ASSERT_EQ(count_bits, count_codes) << "round " << round;
        EXPECT_EQ(left_bits, left_codes);
        EXPECT_EQ(right_bits, right_codes);
        for (unsigned i = count; i < count_codes; i++) {
            EXPECT_EQ(by_bits[i].left_start, by_codes[i].left_start);
            EXPECT_EQ(by_bits[i].left_count, by_codes[i].left_count);
            EXPECT_EQ(by_bits[i].right_start, by_codes[i].right_start);
            EXPECT_EQ(by_bits[i].right_count, by_codes[i].right_count);
            EXPECT_EQ(is_adjacent(by_bits[i]), is_adjacent(by_codes[i]));
        }
    }
}

TEST(SearchStep, ConnectedNodeWithoutAdjacentRecordIsALeaf)
{
    uchar left[4] = {0, 1}, right[4] = {0, 1};
    uchar current[4][2];
    bidomain<uchar> d[4];
    range_state<uchar> s{d, 0, 4, current, left, right};
    add_bidomain(d, &s.domain_count, 0, 0, 1, 1, 0, 1);
    add_bidomain(d, &s.domain_count, 1, 1, 1, 1, 0, 1);
    EXPECT_FALSE(branch_on_top(&s, 1, connected));
    EXPECT_EQ(s.domain_count, 1u) << "the ineligible top record is popped";
    EXPECT_TRUE(branch_on_top(&s, 1, plain));
    EXPECT_EQ(current[1][0], 0);
    EXPECT_EQ(current[1][1], 0);
}

} // namespace
