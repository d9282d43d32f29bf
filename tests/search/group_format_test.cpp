#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "search/group_format.h"
#include "search/group_list.h"
#include "search/masks.h"

namespace {

template <class Id>
struct node {
    std::vector<Id> current, left, right;
    std::vector<bidomain<Id>> records;
    Id (*pairs())[2] { return reinterpret_cast<Id(*)[2]>(current.data()); }
};

template <class Id>
node<Id> random_node(unsigned level, unsigned n0, unsigned n1, unsigned records, std::mt19937& rng)
{
    node<Id> x;
    x.current.resize(2 * level + 2);
    for (unsigned i = 0; i < level; i++) {
        x.current[2 * i] = static_cast<Id>(rng() % n0);
        x.current[2 * i + 1] = static_cast<Id>(rng() % n1);
    }
    for (unsigned i = 0; i < n0; i++)
        x.left.push_back(static_cast<Id>(n0 - 1 - i));
    for (unsigned i = 0; i < n1; i++)
        x.right.push_back(static_cast<Id>((i * 7) % n1));
    for (unsigned r = 0; r < records; r++) {
        bidomain<Id> b;
        b.left_start = static_cast<Id>(rng() % n0);
        b.right_start = static_cast<Id>(rng() % n1);
        b.left_count = static_cast<Id>(1 + rng() % 3);
        b.right_total = static_cast<Id>(1 + rng() % 3);
        // The top record of a handed-back run may be taken, part-way through its partners.
        const bool taken = r + 1 == records && rng() % 2;
        b.right_count = static_cast<Id>(b.right_total - (taken ? 1 : 0));
        // Taken on either side; the last partner is a vertex of the other side.
        const bool right = taken && rng() % 2;
        b.flags = static_cast<Id>((rng() % 2 ? DOMAIN_ADJACENT : 0u) | (right ? DOMAIN_BRANCH_RIGHT : 0u));
        b.last_partner = taken ? static_cast<Id>(rng() % (right ? n0 : n1)) : no_vertex<Id>();
        b.level = static_cast<Id>(level);
        x.records.push_back(b);
    }
    return x;
}

// n0 = 6, n1 = 9, level 5, 3 records: 2 + 24 + 10 + 6 + 9 bytes, the g1 ids
// of the mapping at 31, left_vtx at 36, right_vtx at 42.
TEST(GroupFormat, LayoutForUnequalGraphs)
{
    EXPECT_EQ(group_size<uchar>(3, 5, 6, 9), 51u);
    EXPECT_EQ(group_size<uint16_t>(3, 5, 6, 9), 102u) << "16-bit ids: the same fields, twice the bytes";
    std::mt19937 rng(1);
    node<uchar> x = random_node<uchar>(5, 6, 9, 3, rng);
    uchar buf[128] = {};
    EXPECT_EQ(write_group<uchar>(buf, x.records.data(), 3, x.pairs(), x.left.data(), 6, x.right.data(), 9), 51u);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(stored_group_size<uchar>(buf, 6, 9), 51u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(buf[26 + i], x.current[2 * i]);
        EXPECT_EQ(buf[31 + i], x.current[2 * i + 1]);
    }
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(buf[36 + i], x.left[i]);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(buf[42 + i], x.right[i]);
}

// Groups written back to back into a group list are read back whole, taken
// records included, for both id types.
template <class Id>
void round_trip(unsigned groups, unsigned n0, unsigned n1, unsigned level, unsigned max_records)
{
    std::mt19937 rng(groups * 31 + n0);
    std::vector<node<Id>> nodes;
    mcis::search::group_list list;
    std::vector<uchar> buffer(largest_group_size<Id>(n0, n1) + 64 * 8 * sizeof(Id));
    for (unsigned g = 0; g < groups; g++) {
        nodes.push_back(random_node<Id>(level, n0, n1, 1 + rng() % max_records, rng));
        node<Id>& x = nodes.back();
        const unsigned n = write_group<Id>(buffer.data(), x.records.data(), static_cast<unsigned>(x.records.size()),
                                           x.pairs(), x.left.data(), n0, x.right.data(), n1);
        list.add(buffer.data(), n);
    }
    ASSERT_EQ(list.size(), groups);
    std::vector<bidomain<Id>> stack(64);
    for (unsigned g = 0; g < groups; g++) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(list.at(g)) % sizeof(Id), 0u) << "groups stay aligned for their ids";
        unsigned count = 0;
        std::vector<Id> current(2 * level + 2), left(n0), right(n1);
        const unsigned length =
            read_group<Id>(list.at(g), stack.data(), &count, reinterpret_cast<Id(*)[2]>(current.data()), left.data(),
                           n0, right.data(), n1);
        ASSERT_EQ(length, list.length(g)) << "group " << g;
        const node<Id>& x = nodes[g];
        ASSERT_EQ(count, x.records.size());
        for (unsigned r = 0; r < count; r++)
            EXPECT_EQ(memcmp(&stack[r], &x.records[r], sizeof(bidomain<Id>)), 0) << "group " << g << " record " << r;
        for (unsigned i = 0; i < 2 * level; i++)
            EXPECT_EQ(current[i], x.current[i]);
        EXPECT_EQ(left, x.left);
        EXPECT_EQ(right, x.right);
    }
}

TEST(GroupFormat, RoundTrip)
{
    round_trip<uchar>(1, 7, 7, 5, 1);
    round_trip<uchar>(40, 10, 12, 5, 32);
    round_trip<uchar>(200, 64, 64, 30, 34);
    round_trip<uchar>(5, 3, 20, 0, 3);
    round_trip<uchar>(7, 200, 254, 150, 40);
    round_trip<uint16_t>(3, 7, 7, 5, 1);
    round_trip<uint16_t>(30, 300, 1000, 260, 60);
}

// A group of several runs of one stack (levels 2, 3 and 5, as a stack whose
// level-4 run could not beat the best): read back whole, its level the
// bottom run's, its bound the largest over its runs. Runs out of order, or a
// top run below the group's level, are refused.
TEST(GroupFormat, SeveralRunsOfOneStack)
{
    std::mt19937 rng(4);
    const unsigned n0 = 12, n1 = 14;
    node<uchar> x = random_node<uchar>(5, n0, n1, 0, rng);
    // (level, left_count, right_total, taken)
    const unsigned runs[][4] = {{2, 3, 4, 0}, {2, 2, 3, 1}, {3, 4, 2, 1}, {5, 1, 1, 0}, {5, 2, 2, 0}};
    for (const auto& r : runs) {
        bidomain<uchar> b{};
        b.left_start = 0;
        b.right_start = 0;
        b.left_count = static_cast<uchar>(r[1] - r[3]);
        b.right_total = static_cast<uchar>(r[2]);
        b.right_count = static_cast<uchar>(r[2] - r[3]);
        b.level = static_cast<uchar>(r[0]);
        b.flags = 0;
        b.last_partner = r[3] ? 0 : no_vertex<uchar>();
        x.records.push_back(b);
    }
    std::vector<uchar> buf(group_size<uchar>(5, 5, n0, n1));
    ASSERT_EQ(write_group<uchar>(buf.data(), x.records.data(), 5, x.pairs(), x.left.data(), n0, x.right.data(), n1),
              buf.size());
    EXPECT_EQ(buf[1], 5) << "the mapping is the top run's";
    EXPECT_TRUE(valid_group<uchar>(buf.data(), buf.size(), n0, n1));
    EXPECT_EQ(group_level<uchar>(buf.data()), 2u) << "the bottom run holds the most work";
    // Level 2: min(3, 4) + min(2, 3) = 5, so 7; level 3: 3 + min(4, 2) = 5; level 5: 5 + 1 + 2 = 8.
    EXPECT_EQ(group_bound<uchar>(buf.data()), 8u);
    std::vector<bidomain<uchar>> stack(8);
    std::vector<uchar> current(12), left(n0), right(n1);
    unsigned count = 0;
    EXPECT_EQ(read_group<uchar>(buf.data(), stack.data(), &count, reinterpret_cast<uchar(*)[2]>(current.data()),
                                left.data(), n0, right.data(), n1),
              buf.size());
    ASSERT_EQ(count, 5u);
    for (unsigned r = 0; r < count; r++)
        EXPECT_EQ(memcmp(&stack[r], &x.records[r], sizeof(bidomain<uchar>)), 0) << "record " << r;

    std::vector<uchar> bad = buf;
    std::swap(bad[2 + 8 * 2 + 5], bad[2 + 8 * 3 + 5]); // levels 2, 2, 5, 3, 5
    EXPECT_FALSE(valid_group<uchar>(bad.data(), bad.size(), n0, n1)) << "runs out of order";
    bad = buf;
    bad[2 + 8 * 3 + 5] = bad[2 + 8 * 4 + 5] = 4; // the top run at 4, the mapping of 5
    EXPECT_FALSE(valid_group<uchar>(bad.data(), bad.size(), n0, n1)) << "the top run below the group's level";
}

// Mask records written as a group and read back are the same records, and
// the group is one that a resume accepts: classes of disjoint vertex sets,
// the top one taken on either side, and some exhausted (an empty side).
// Graphs of up to n vertices, masks of W words.
template <unsigned W>
void mask_round_trip(unsigned seed, unsigned n)
{
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; trial++) {
        const unsigned n0 = 2 + rng() % (n - 1), n1 = 2 + rng() % (n - 1), m = std::min(n0, n1);
        const unsigned level = rng() % (m - 1);
        std::vector<unsigned> owner0(n0), owner1(n1);                 // record of each vertex, or none
        const unsigned records = 1 + rng() % std::min(6u, m - level); // a run of level L holds at most m - L
        for (unsigned& o : owner0)
            o = rng() % (records + 2);
        for (unsigned& o : owner1)
            o = rng() % (records + 2);
        std::vector<mask_domain<W>> run(records);
        for (unsigned r = 0; r < records; r++) {
            uint64_t left[W] = {}, right[W] = {};
            for (unsigned v = 0; v < n0; v++)
                if (owner0[v] == r)
                    set_add<W>(left, v);
            for (unsigned v = 0; v < n1; v++)
                if (owner1[v] == r)
                    set_add<W>(right, v);
            unsigned count = r;
            push_mask_domain<W>(run.data(), &count, left, right, set_count<W>(left), set_count<W>(right), rng() % 2,
                                level);
        }
        // The top record taken, when both its sides have a vertex: fixed on one side, a partner on the other.
        mask_domain<W>& top = run.back();
        if (top.left_count && top.right_count) {
            search_tactics tactics;
            tactics.smaller_side = rng() % 2;
            take_mask_vertex(&top, tactics);
            for (unsigned advance = 1 + rng() % 3; advance > 0 && is_taken(top); advance--)
                advance_mask_partner(&top);
        }
        std::vector<uchar> current(2 * level + 2);
        for (unsigned i = 0; i < level; i++) {
            current[2 * i] = static_cast<uchar>(rng() % n0);
            current[2 * i + 1] = static_cast<uchar>(rng() % n1);
        }
        std::vector<uchar> buf(group_size<uchar>(records, level, n0, n1));
        const auto pairs = reinterpret_cast<const uchar(*)[2]>(current.data());
        ASSERT_EQ(write_group_masks(buf.data(), run.data(), records, pairs, n0, n1), buf.size());
        ASSERT_TRUE(valid_group<uchar>(buf.data(), buf.size(), n0, n1)) << "trial " << trial;
        std::vector<mask_domain<W>> back(records);
        std::vector<uchar> back_current(2 * level + 2);
        unsigned count = 0;
        read_group_masks(buf.data(), back.data(), &count, reinterpret_cast<uchar(*)[2]>(back_current.data()), n0, n1);
        ASSERT_EQ(count, records);
        for (unsigned r = 0; r < records; r++) {
            const std::string what = "trial " + std::to_string(trial) + " record " + std::to_string(r);
            for (unsigned k = 0; k < W; k++) {
                EXPECT_EQ(back[r].left[k], run[r].left[k]) << what << " word " << k;
                EXPECT_EQ(back[r].right[k], run[r].right[k]) << what << " word " << k;
            }
            EXPECT_EQ(back[r].left_count, run[r].left_count) << what;
            EXPECT_EQ(back[r].right_count, run[r].right_count) << what;
            EXPECT_EQ(back[r].flags, run[r].flags) << what;
            EXPECT_EQ(back[r].level, run[r].level) << what;
            if (is_taken(run[r])) {
                EXPECT_EQ(back[r].fixed, run[r].fixed) << what;
                EXPECT_EQ(back[r].last_partner, run[r].last_partner) << what;
            }
        }
        EXPECT_EQ(std::vector<uchar>(back_current.begin(), back_current.begin() + 2 * level),
                  std::vector<uchar>(current.begin(), current.begin() + 2 * level));
    }
}

TEST(GroupFormat, MaskRecordsRoundTrip)
{
    mask_round_trip<1>(9, 64);
    mask_round_trip<2>(10, 128);
    mask_round_trip<4>(11, MASK_VERTICES);
}

// Ids on either side of a word boundary: the first partner after each id is
// the next member of the set, across words, and none after the last.
TEST(GroupFormat, MaskSetsStepAcrossWords)
{
    uint64_t set[4] = {};
    const unsigned members[] = {0, 63, 64, 127, 128, 200, 253};
    for (unsigned v : members)
        set_add<4>(set, v);
    EXPECT_EQ(set_count<4>(set), 7u);
    EXPECT_EQ(set_first<4>(set), 0u);
    for (size_t i = 0; i + 1 < std::size(members); i++)
        EXPECT_EQ(set_first_after<4>(set, members[i]), members[i + 1]) << "after " << members[i];
    EXPECT_EQ(set_first_after<4>(set, 253), 0xFFu);
    EXPECT_EQ(set_first_after<4>(set, 1), 63u);
    set_remove<4>(set, 0);
    set_remove<4>(set, 63);
    EXPECT_EQ(set_first<4>(set), 64u);
    EXPECT_EQ(word_span(130, 0), ~uint64_t{0});
    EXPECT_EQ(word_span(130, 2), uint64_t{3});
    EXPECT_EQ(word_span(130, 3), uint64_t{0});
    EXPECT_EQ(word_span(128, 1), ~uint64_t{0});
}

TEST(GroupFormat, ListTruncateKeepsTheFirstGroups)
{
    mcis::search::group_list list;
    const uchar a[3] = {1, 2, 3}, b[5] = {4, 5, 6, 7, 8};
    list.add(a, 3);
    list.add(b, 5);
    list.add(a, 3);
    list.truncate(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.length(0), 3u);
    list.add(b, 5);
    EXPECT_EQ(list.length(1), 5u);
    EXPECT_EQ(list.at(1)[4], 8);
}

} // namespace
