#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "search/group_format.h"

namespace {

struct node {
    uchar current[MAX_GRAPH_SIZE][2];
    uchar left[MAX_GRAPH_SIZE];
    uchar right[MAX_GRAPH_SIZE];
    std::vector<bidomain> records;
};

node random_node(unsigned level, unsigned n0, unsigned n1, unsigned records, std::mt19937& rng)
{
    node x;
    for (unsigned i = 0; i < level; i++) {
        x.current[i][0] = static_cast<uchar>(rng() % n0);
        x.current[i][1] = static_cast<uchar>(rng() % n1);
    }
    for (unsigned i = 0; i < n0; i++)
        x.left[i] = static_cast<uchar>(n0 - 1 - i);
    for (unsigned i = 0; i < n1; i++)
        x.right[i] = static_cast<uchar>((i * 7) % n1);
    for (unsigned r = 0; r < records; r++) {
        bidomain b;
        b.left_start = static_cast<uchar>(rng() % n0);
        b.right_start = static_cast<uchar>(rng() % n1);
        b.left_count = static_cast<uchar>(1 + rng() % 3);
        b.right_total = static_cast<uchar>(1 + rng() % 3);
        // The top record of a handed-back run may be taken, part-way through its partners.
        const bool taken = r + 1 == records && rng() % 2;
        b.right_count = static_cast<uchar>(b.right_total - (taken ? 1 : 0));
        b.last_w = taken ? static_cast<uchar>(rng() % n1) : NO_VERTEX;
        b.adjacent = static_cast<uchar>(rng() % 2);
        b.level = static_cast<uchar>(level);
        x.records.push_back(b);
    }
    return x;
}

// n0 = 6, n1 = 9, level 5, 3 records: 2 + 24 + 10 + 6 + 9 bytes, the g1 ids
// of the mapping at 31, left_vtx at 36, right_vtx at 42.
TEST(GroupFormat, LayoutForUnequalGraphs)
{
    EXPECT_EQ(group_size(3, 5, 6, 9), 51u);
    std::mt19937 rng(1);
    node x = random_node(5, 6, 9, 3, rng);
    uchar buf[128] = {};
    EXPECT_EQ(write_group(buf, x.records.data(), 3, x.current, x.left, 6, x.right, 9), 51u);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(stored_group_size(buf, 6, 9), 51u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(buf[26 + i], x.current[i][0]);
        EXPECT_EQ(buf[31 + i], x.current[i][1]);
    }
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(buf[36 + i], x.left[i]);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(buf[42 + i], x.right[i]);
}

// Groups written back to back are read back whole, taken records included.
TEST(GroupFormat, RoundTrip)
{
    const struct {
        unsigned groups, n0, n1, level, max_records;
    } cases[] = {{1, 7, 7, 5, 1}, {40, 10, 12, 5, 32}, {200, 64, 64, 30, 34}, {5, 3, 20, 0, 3}};
    for (const auto& c : cases) {
        std::mt19937 rng(c.groups * 31 + c.n0);
        std::vector<node> nodes;
        std::vector<uchar> bytes;
        std::vector<unsigned> offsets;
        for (unsigned g = 0; g < c.groups; g++) {
            nodes.push_back(random_node(c.level, c.n0, c.n1, 1 + rng() % c.max_records, rng));
            const node& x = nodes.back();
            offsets.push_back(static_cast<unsigned>(bytes.size()));
            bytes.resize(bytes.size() + group_size(static_cast<unsigned>(x.records.size()), c.level, c.n0, c.n1));
            write_group(&bytes[offsets.back()], x.records.data(), static_cast<unsigned>(x.records.size()), x.current,
                        x.left, c.n0, x.right, c.n1);
        }
        std::vector<bidomain> stack(64);
        for (unsigned g = 0; g < c.groups; g++) {
            unsigned count = 0;
            uchar current[MAX_GRAPH_SIZE][2], left[MAX_GRAPH_SIZE], right[MAX_GRAPH_SIZE];
            const unsigned length = read_group(&bytes[offsets[g]], stack.data(), &count, current, left, c.n0, right, c.n1);
            const unsigned end = g + 1 < c.groups ? offsets[g + 1] : static_cast<unsigned>(bytes.size());
            ASSERT_EQ(offsets[g] + length, end) << "group " << g;
            const node& x = nodes[g];
            ASSERT_EQ(count, x.records.size());
            for (unsigned r = 0; r < count; r++) {
                const bidomain& a = stack[r];
                const bidomain& b = x.records[r];
                EXPECT_TRUE(a.left_start == b.left_start && a.right_start == b.right_start
                            && a.left_count == b.left_count && a.right_count == b.right_count
                            && a.adjacent == b.adjacent && a.level == b.level && a.last_w == b.last_w
                            && a.right_total == b.right_total)
                    << "group " << g << " record " << r;
            }
            for (unsigned i = 0; i < c.level; i++)
                EXPECT_TRUE(current[i][0] == x.current[i][0] && current[i][1] == x.current[i][1]);
            for (unsigned i = 0; i < c.n0; i++)
                EXPECT_EQ(left[i], x.left[i]);
            for (unsigned i = 0; i < c.n1; i++)
                EXPECT_EQ(right[i], x.right[i]);
        }
    }
}

TEST(GroupFormat, RunLengths)
{
    std::vector<bidomain> s(6);
    const int levels[] = {0, 0, 1, 2, 2, 2};
    for (int i = 0; i < 6; i++)
        s[i].level = static_cast<uchar>(levels[i]);
    EXPECT_EQ(run_length(s.data(), 6, 0), 2u);
    EXPECT_EQ(run_length(s.data(), 6, 2), 1u);
    EXPECT_EQ(run_length(s.data(), 6, 3), 3u);
    EXPECT_EQ(run_length(s.data(), 4, 3), 1u);
}

} // namespace
