#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "search/group_format.h"
#include "search/group_list.h"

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
        const unsigned length = read_group<Id>(list.at(g), stack.data(), &count,
                                               reinterpret_cast<Id(*)[2]>(current.data()), left.data(), n0,
                                               right.data(), n1);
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
