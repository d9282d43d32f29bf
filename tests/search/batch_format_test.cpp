/*
 * Checks the byte layout of batches of search nodes and of the slots that hold solutions. A group
 * is a run of equal-sized records, and each record repeats the node's mapping and both vertex
 * arrays after six bytes of its own. args_i holds where each group starts; a group ends where the
 * next one starts or, for the last, at the used size, and its length gives the record count. The
 * round trips write groups back to back, then compare what read_group restores with the nodes kept
 * aside.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "search/batch_format.h"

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
    // Steps of 7 scatter the ids, for n1 = 9 as 0 7 5 3 1 8 6 4 2, so a copy shifted by a byte
    // does not compare equal.
    for (unsigned i = 0; i < n1; i++)
        x.right[i] = static_cast<uchar>((i * 7) % n1);
    for (unsigned r = 0; r < records; r++) {
        bidomain b;
        b.left_start = static_cast<uchar>(rng() % n0);
        b.right_start = static_cast<uchar>(rng() % n1);
        b.left_count = static_cast<uchar>(1 + rng() % 3);
        b.right_count = static_cast<uchar>(1 + rng() % 3);
        b.adjacent = static_cast<uchar>(rng() % 2);
        b.level = static_cast<uchar>(level);
        // The six bytes of a record end with the level and have no room for last_w and
        // right_total. The reader sets these to 255 and right_count, so the nodes start with
        // untried partners here.
        b.last_w = NO_VERTEX;
        b.right_total = b.right_count;
        x.records.push_back(b);
    }
    return x;
}

TEST(BatchFormat, RecordOffsetsForUnequalGraphs)
{
    // n0 = 6, n1 = 9 at level 5: 31 bytes; g1 ids at 11, left_vtx at 16, right_vtx at 22.
    EXPECT_EQ(subproblem_record_size(5, 6, 9), 31u);
    std::mt19937 rng(1);
    node x = random_node(5, 6, 9, 1, rng);
    uchar buf[64] = {};
    EXPECT_EQ(write_subproblem_record(buf, x.records[0], x.current, x.left, 6, x.right, 9), 31u);
    EXPECT_EQ(buf[5], 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(buf[6 + i], x.current[i][0]);
        EXPECT_EQ(buf[11 + i], x.current[i][1]);
    }
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(buf[16 + i], x.left[i]);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(buf[22 + i], x.right[i]);
}

// Writes a batch of groups back to back and reads every group back.
void round_trip(unsigned n_groups, unsigned n0, unsigned n1, unsigned level, unsigned max_records)
{
    std::mt19937 rng(n_groups * 31 + n0);
    const unsigned rs = subproblem_record_size(level, n0, n1);
    std::vector<node> nodes;
    // Entries past n_groups keep a wild offset, so taking the last group's end from args_i instead
    // of from used would give a wrong record count.
    std::vector<unsigned> args_i(GROUPS_PER_BATCH, 0xDEADBEEF);
    std::vector<uchar> args;
    for (unsigned g = 0; g < n_groups; g++) {
        unsigned records = g % 3 == 0 ? max_records : 1 + rng() % max_records;
        nodes.push_back(random_node(level, n0, n1, records, rng));
        args_i[g] = static_cast<unsigned>(args.size());
        for (const bidomain& b : nodes.back().records) {
            // An offset is kept, not a pointer, since resize may move the bytes already written.
            size_t at = args.size();
            args.resize(at + rs);
            ASSERT_EQ(write_subproblem_record(&args[at], b, nodes.back().current, nodes.back().left, n0,
                                              nodes.back().right, n1),
                      rs);
        }
    }
    // Taken before the padding is added, as it marks the end of the last group.
    const unsigned used = static_cast<unsigned>(args.size());
    args.resize(args.size() + 500, 0xAB); // bytes beyond the batch are never read as records
    std::vector<bidomain> stack(64);
    for (unsigned g = 0; g < n_groups; g++) {
        unsigned count = 0;
        uchar current[MAX_GRAPH_SIZE][2], left[MAX_GRAPH_SIZE], right[MAX_GRAPH_SIZE];
        unsigned read = read_group(args.data(), args_i.data(), g, n_groups, used, stack.data(), &count, current, left,
                                   n0, right, n1);
        const node& x = nodes[g];
        ASSERT_EQ(read, x.records.size()) << "group " << g;
        ASSERT_EQ(count, x.records.size());
        for (unsigned r = 0; r < count; r++) {
            const bidomain& a = stack[r];
            const bidomain& b = x.records[r];
            EXPECT_EQ(a.left_start, b.left_start);
            EXPECT_EQ(a.right_start, b.right_start);
            EXPECT_EQ(a.left_count, b.left_count);
            EXPECT_EQ(a.right_count, b.right_count);
            EXPECT_EQ(a.adjacent, b.adjacent);
            EXPECT_EQ(a.level, b.level);
            EXPECT_EQ(a.last_w, 255);
            EXPECT_EQ(a.right_total, a.right_count);
        }
        for (unsigned i = 0; i < level; i++) {
            EXPECT_EQ(current[i][0], x.current[i][0]);
            EXPECT_EQ(current[i][1], x.current[i][1]);
        }
        for (unsigned i = 0; i < n0; i++)
            EXPECT_EQ(left[i], x.left[i]);
        for (unsigned i = 0; i < n1; i++)
            EXPECT_EQ(right[i], x.right[i]);
    }
}

TEST(BatchFormat, OneGroupOfOneRecord) { round_trip(1, 7, 7, 5, 1); }
TEST(BatchFormat, GroupsOfUpToThirtyTwoRecords) { round_trip(40, 10, 12, 5, 32); }
// Here args_i has no entry after the last group, so that group's end can come only from the used
// size.
TEST(BatchFormat, FullBatchLastGroupEndsAtUsedSize) { round_trip(GROUPS_PER_BATCH, 64, 64, 5, 2); }
// Level 0 has no pairs, which leaves records of 6 + 3 + 20 = 29 bytes.
TEST(BatchFormat, GroupsOfAnyLevel) { round_trip(5, 3, 20, 0, 4); }

TEST(BatchFormat, GroupEndOffsets)
{
    unsigned args_i[3] = {0, 40, 100};
    EXPECT_EQ(group_end_offset(0, 3, args_i, 130), 40u);
    EXPECT_EQ(group_end_offset(2, 3, args_i, 130), 130u);
    EXPECT_EQ(group_end_offset(0, 1, args_i, 20), 20u);
}

TEST(SolutionSlot, RightIdsFollowTheLeftIds)
{
    // One count byte plus two ids for each vertex of the smaller graph, as in 1 + 2 * 40 = 81.
    EXPECT_EQ(solution_slot_size(1, 9), 3u);
    EXPECT_EQ(solution_slot_size(64, 40), 81u);
    uchar mapping[3][2] = {{4, 7}, {1, 2}, {0, 9}};
    uchar slot[7];
    write_solution_slot(slot, mapping, 3);
    EXPECT_EQ(std::vector<uchar>(slot, slot + 7), (std::vector<uchar>{3, 4, 1, 0, 7, 2, 9}));
    uchar back[3][2];
    EXPECT_EQ(read_solution_slot(slot, back), 3);
    EXPECT_EQ(back[2][1], 9);
    uchar single[1][2] = {{5, 6}};
    write_solution_slot(slot, single, 1);
    // The right ids follow the left ids in use, not a fixed offset: the first is at byte 2 for one
    // pair and at byte 4 for three.
    EXPECT_EQ(std::vector<uchar>(slot, slot + 3), (std::vector<uchar>{1, 5, 6}));
}

} // namespace
