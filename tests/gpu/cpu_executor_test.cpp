/*
 * Runs batches of subproblem groups through the device interface and compares what each block
 * publishes with independent reference searches. A test first calls load, which sets up the global
 * search inputs, then builds groups; write_batch serializes them and run_batch launches them and
 * returns one result slot per block. check_blocks then judges each slot by the best expected size
 * among that block's groups. The dispatch tests go through launch_kernel instead, to check how
 * slots are merged into the incumbent and how a time limit ends a launch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gpu/device_runtime.h"
#include "gpu/dispatch.h"
#include "run/run_state.h"
#include "search/batch_format.h"
#include "search/host_search.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Copies of the adjacency matrices made by load; pair_group needs them to split the root.
uchar matrix0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE], matrix1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];

// One subproblem group as the host would write it.
struct group {
    std::vector<bidomain> records;
    // Filled only by pair_group, whose groups have one pair already matched; row 0 holds that
    // pair.
    uchar current[MAX_GRAPH_SIZE][2];
    uchar left[MAX_GRAPH_SIZE];
    uchar right[MAX_GRAPH_SIZE];
    int expected; // best mapping size within the group, from the reference
    int level;
};

// The group may match only the left positions ls to ls+lc-1 with the right positions rs to
// rs+rc-1. With 7, 7, 7, 7 that is vertices 7 to 13 on both sides. The caller supplies expected,
// which must be the optimum within those ranges, not of the whole graphs.
group root_group(const test_graph& a, const test_graph& b, uchar ls, uchar rs, uchar lc, uchar rc, int expected)
{
    group g;
    g.level = 0;
    for (int i = 0; i < a.n; i++)
        g.left[i] = static_cast<uchar>(i);
    for (int i = 0; i < b.n; i++)
        g.right[i] = static_cast<uchar>(i);
    unsigned count = 0;
    bidomain b0;
    add_bidomain(&b0, &count, ls, rs, lc, rc, 0, 0);
    g.records.push_back(b0);
    g.expected = expected;
    return g;
}

// The node after the first pair (v, w): the split of the root by that pair.
bool pair_group(const test_graph& a, const test_graph& b, int v, int w, group* out)
{
    group& g = *out;
    g.level = 1;
    for (int i = 0; i < a.n; i++)
        g.left[i] = static_cast<uchar>(i);
    for (int i = 0; i < b.n; i++)
        g.right[i] = static_cast<uchar>(i);
    std::vector<bidomain> stack(8);
    unsigned count = 0;
    add_bidomain(stack.data(), &count, 0, 0, static_cast<uchar>(a.n), static_cast<uchar>(b.n), 0, 0);
    uchar start0 = 0;
    // v and w leave their domains before the split, so that no resulting record can offer them for
    // matching again.
    remove_from_domain(g.left, &start0, &stack[0].left_count, static_cast<uchar>(v));
    remove_from_domain(g.right, &start0, &stack[0].right_count, static_cast<uchar>(w));
    generate_next_domains(stack.data(), &count, 1, g.left, g.right, static_cast<uchar>(v), static_cast<uchar>(w), 0,
                          matrix0, matrix1);
    g.records.clear();
    // Copies the records from the top of the stack down and stops before index 0, where the root
    // was put. With count 4 it takes 3, 2, 1; with count 1 nothing is left to search and the
    // function returns false.
    for (unsigned i = count; i-- > 1;)
        g.records.push_back(stack[i]);
    if (g.records.empty())
        return false;
    g.current[0][0] = static_cast<uchar>(v);
    g.current[0][1] = static_cast<uchar>(w);
    // The reference size includes the pair (v, w) itself, as does the size a block publishes.
    g.expected = reference_mcis_with_pair(a, b, v, w);
    return true;
}

// Must come before pair_group and write_batch: the first reads matrix0 and matrix1, the second the
// global sizes n0 and n1.
void load(const test_graph& a, const test_graph& b, unsigned threads = 0)
{
    load_search_inputs(a, b, threads);
    std::copy(adjmat0, adjmat0 + sizeof adjmat0, matrix0);
    std::copy(adjmat1, adjmat1 + sizeof adjmat1, matrix1);
}

// Slots lie back to back, max_sol_size bytes for each block. A slot holds the mapping size, then
// all left vertices, then all right vertices.
struct batch_result {
    std::vector<uchar> slots;
    unsigned max_sol_size;
};

// Writes the groups back to back as the host does: group t at args_i[t].
void write_batch(const std::vector<group>& groups, std::vector<uchar>* args, std::vector<unsigned>* args_i)
{
    args->clear();
    // The offset table has its full length even for a small batch; entries without a group stay 0.
    args_i->assign(GROUPS_PER_BATCH, 0);
    for (size_t t = 0; t < groups.size(); t++) {
        (*args_i)[t] = static_cast<unsigned>(args->size());
        for (const bidomain& r : groups[t].records) {
            size_t at = args->size();
            // The resize may move the buffer, so the record's address is taken only afterwards.
            args->resize(at + subproblem_record_size(groups[t].level, n0, n1));
            // Each record of a group carries the group's whole state: the pairs matched so far and
            // both vertex orders.
            write_subproblem_record(&(*args)[at], r, groups[t].current, groups[t].left, n0, groups[t].right, n1);
        }
    }
}

// Runs the groups as one launch (group t on thread t) and returns the slots.
batch_result run_batch(const std::vector<group>& groups, unsigned launch_inc, bool verbose = false)
{
    std::vector<uchar> args;
    std::vector<unsigned> args_i;
    write_batch(groups, &args, &args_i);
    batch_result res;
    res.max_sol_size = solution_slot_size(n0, n1);
    // The 0xEE filler makes untouched bytes visible, so tests can tell a size byte written as 0
    // from one never written.
    res.slots.assign(N_BLOCKS * res.max_sol_size, 0xEE);
    // The parameters point into args, args_i and res.slots, so these must stay alive and unresized
    // until the wait below returns.
    mcs_kernel_params p{args.data(), static_cast<unsigned>(groups.size()), 0,       args_i.data(),
                        launch_inc,  res.slots.data(),                     res.max_sol_size,
                        static_cast<unsigned>(args.size()), verbose, false};
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a result.
    EXPECT_EQ(dev_launch_mcs(&p), DEV_SUCCESS);
    dev_event e;
    dev_event_create(&e);
    dev_event_record(e);
    EXPECT_EQ(dev_event_wait(e, now(), 0), DEV_SUCCESS);
    dev_event_destroy(e);
    return res;
}

mapping_t slot_mapping(const batch_result& r, unsigned block)
{
    const uchar* slot = &r.slots[block * r.max_sol_size];
    mapping_t m;
    // For size 3 the left vertices are bytes 1 to 3 and the right ones bytes 4 to 6; pair j joins
    // bytes 1+j and 4+j. Size 0 gives an empty mapping.
    for (int j = 0; j < slot[0]; j++)
        m.push_back({slot[1 + j], slot[1 + slot[0] + j]});
    return m;
}

// Each block publishes the best of its groups when that reaches the launch
// incumbent; otherwise size 0 or a mapping of exactly the launch incumbent.
void check_blocks(const test_graph& a, const test_graph& b, const std::vector<group>& groups, unsigned launch_inc,
                  const batch_result& r)
{
    for (unsigned block = 0; block < N_BLOCKS; block++) {
        int best = 0;
        // The upper end is cut to the number of groups, so a partly filled block counts only its
        // own groups and a block past the last group gets best 0.
        for (size_t t = block * BLOCK_SIZE; t < std::min(groups.size(), static_cast<size_t>(block + 1) * BLOCK_SIZE); t++)
            best = std::max(best, groups[t].expected);
        const int size = r.slots[block * r.max_sol_size];
        if (best > static_cast<int>(launch_inc)) {
            EXPECT_EQ(size, best) << "block " << block;
        } else {
            EXPECT_TRUE(size == 0 || size == static_cast<int>(launch_inc)) << "block " << block << " size " << size;
        }
        // The size alone is not enough: any published mapping, even one that only equals the
        // incumbent, must be a common induced subgraph.
        if (size > 0) {
            EXPECT_TRUE(is_common_induced(a, b, slot_mapping(r, block))) << "block " << block;
        }
    }
}

TEST(CpuExecutor, OneGroup)
{
    std::mt19937 rng(1);
    test_graph a = random_graph(12, 0.3, rng), b = random_graph(11, 0.4, rng);
    load(a, b);
    std::vector<group> groups{root_group(a, b, 0, 0, 12, 11, reference_mcis(a, b))};
    batch_result r = run_batch(groups, 0);
    check_blocks(a, b, groups, 0, r);
    for (unsigned block = 1; block < N_BLOCKS; block++) {
        EXPECT_EQ(r.slots[block * r.max_sol_size], 0);
        EXPECT_EQ(r.slots[block * r.max_sol_size + 1], 0xEE) << "only a publisher writes beyond the size byte";
    }
}

// Groups after every first pair, checked against the reference of each pair.
TEST(CpuExecutor, AgreesWithAnIndependentSearchOfEachSubproblem)
{
    std::mt19937 rng(2);
    for (double density : {0.2, 0.5, 0.8}) {
        test_graph a = random_graph(11, density, rng), b = random_graph(12, density, rng);
        load(a, b);
        std::vector<group> groups;
        for (int v = 0; v < a.n; v++)
            for (int w = 0; w < b.n; w++) {
                group g;
                // Pairs that leave nothing to search have no record to write, so they form no
                // group.
                if (pair_group(a, b, v, w, &g))
                    groups.push_back(g);
            }
        // Spread them over blocks, with idle threads between.
        std::vector<group> spread;
        for (size_t i = 0; i < groups.size(); i++) {
            spread.push_back(groups[i]);
            // Each real group is followed by 37 trivial ones that can only match vertex 0 with
            // vertex 0, so real groups sit at threads 0, 38, 76 and so on. At most 11 * 12 pairs
            // give 132 * 38 = 5016 groups, which must not exceed GROUPS_PER_BATCH.
            for (int k = 0; k < 37; k++)
                spread.push_back(root_group(a, b, 0, 0, 1, 1, 1));
        }
        // With incumbent 0 every block that has groups must publish its best. With 3, a block
        // whose best is 3 or less may also report 0.
        for (unsigned inc : {0u, 3u}) {
            batch_result r = run_batch(spread, inc);
            check_blocks(a, b, spread, inc, r);
        }
    }
}

TEST(CpuExecutor, FullBatch)
{
    std::mt19937 rng(3);
    test_graph a = random_graph(7, 0.5, rng), b = random_graph(7, 0.5, rng);
    load(a, b);
    const int best = reference_mcis(a, b);
    std::vector<group> groups(GROUPS_PER_BATCH, root_group(a, b, 0, 0, 7, 7, best));
    batch_result r = run_batch(groups, 0);
    check_blocks(a, b, groups, 0, r);
    EXPECT_EQ(r.slots[63 * r.max_sol_size], best);
}

TEST(CpuExecutor, ThreadsWithoutAGroupPublishNothing)
{
    std::mt19937 rng(4);
    test_graph a = random_graph(9, 0.4, rng), b = random_graph(9, 0.4, rng);
    load(a, b);
    std::vector<group> groups(700, root_group(a, b, 0, 0, 9, 9, reference_mcis(a, b)));
    batch_result r = run_batch(groups, 0);
    check_blocks(a, b, groups, 0, r);
    // The 700 groups reach no further than block 1. Later blocks must still write size 0, but
    // nothing behind it.
    for (unsigned block = 2; block < N_BLOCKS; block++) {
        EXPECT_EQ(r.slots[block * r.max_sol_size], 0);
        EXPECT_EQ(r.slots[block * r.max_sol_size + 1], 0xEE);
    }
}

// a: one edge; b: no edge. Every thread's first pair gives 1, the optimum,
// which equals the launch incumbent: the block still publishes it.
TEST(CpuExecutor, BlockBestEqualToLaunchIncumbentIsPublished)
{
    // Two matched pairs would need the edge of a to exist in b, so the optimum is 1.
    test_graph a(2), b(2);
    a.add(0, 1);
    load(a, b);
    std::vector<group> groups(3, root_group(a, b, 0, 0, 2, 2, 1));
    batch_result r = run_batch(groups, 1);
    EXPECT_EQ(r.slots[0], 1);
    EXPECT_TRUE(is_common_induced(a, b, slot_mapping(r, 0)));
}

TEST(CpuExecutor, TiesInABlockHaveOnePublisherAndOneLine)
{
    std::mt19937 rng(6);
    test_graph a = random_graph(10, 0.5, rng);
    // A relabelled copy is isomorphic to a, so all 10 vertices match. Every group has this same
    // optimum, which makes the threads of a block tie.
    test_graph b = shuffled(a, rng);
    load(a, b);
    std::vector<group> groups(3 * BLOCK_SIZE, root_group(a, b, 0, 0, 10, 10, 10));
    testing::internal::CaptureStdout();
    batch_result r = run_batch(groups, 0, true);
    std::string out = testing::internal::GetCapturedStdout();
    check_blocks(a, b, groups, 0, r);
    for (unsigned block = 0; block < 3; block++) {
        size_t lines = 0;
        for (size_t at = out.find("Th_"); at != std::string::npos; at = out.find("Th_", at + 1)) {
            // stoi stops at the first character after the digits, which leaves the thread number;
            // dividing by BLOCK_SIZE gives its block.
            int t = std::stoi(out.substr(at + 3));
            if (t / BLOCK_SIZE == static_cast<int>(block)) {
                lines++;
                EXPECT_NE(out.find(" found new solution of size 10\n", at), std::string::npos);
            }
        }
        EXPECT_EQ(lines, 1u) << "block " << block << "\n" << out;
    }
}

// The stack is sized so that no input can overflow it: an isomorphic pair of
// 64-vertex graphs whose vertices all become distinguishable searches deepest
// (every level keeps one record per unmatched vertex). A launch incumbent of
// 63 leaves only the isomorphism to find.
TEST(CpuExecutor, DeepestSearchFitsTheStack)
{
    std::mt19937 rng(8);
    test_graph a = random_graph(64, 0.5, rng);
    test_graph b = shuffled(a, rng);
    load(a, b);
    std::vector<group> groups{root_group(a, b, 0, 0, 64, 64, 64)};
    batch_result r = run_batch(groups, 63);
    EXPECT_EQ(r.slots[0], 64);
    EXPECT_TRUE(is_common_induced(a, b, slot_mapping(r, 0)));
}

// launch_kernel takes the strictly larger slot of the lowest block.
struct dispatch_case : ::testing::Test {
    // Neither graph has an edge, so any one-to-one matching is valid and a group's optimum is
    // simply the length of its ranges. Tests can thus choose each block's result.
    test_graph a{14}, b{14};
    std::vector<group> groups;
    void SetUp() override
    {
        load(a, b);
        // Fills 11 blocks with groups that can only match vertex 13 with vertex 13, size 1. The
        // tests then replace the first group of blocks 3 and 10.
        groups.assign(11 * BLOCK_SIZE, root_group(a, b, 13, 13, 1, 1, 1));
    }
    // Sends the fixture's groups through launch_kernel, which updates incumbent and size in place,
    // and returns what was printed. The verbose flag is global, so it is switched off again for
    // the tests that follow.
    std::string dispatch(uchar (*incumbent)[2], uchar* size)
    {
        std::vector<uchar> args;
        std::vector<unsigned> args_i;
        write_batch(groups, &args, &args_i);
        arguments.verbose = true;
        arguments.timeout = 0;
        testing::internal::CaptureStdout();
        // A single record size can describe the batch because all groups here are at level 0.
        launch_kernel(args.data(), static_cast<unsigned>(groups.size()), static_cast<uchar>(subproblem_record_size(0, n0, n1)),
                      args_i.data(), incumbent, size, static_cast<unsigned>(args.size()), static_cast<unsigned>(args.size()));
        arguments.verbose = false;
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(dispatch_case, EqualLargerSlotsTakeTheLowerBlock)
{
    groups[3 * BLOCK_SIZE] = root_group(a, b, 0, 0, 7, 7, 7);
    // Both blocks reach 7 but on disjoint vertices, 0 to 6 and 7 to 13, so the first vertex of the
    // incumbent shows which block was taken.
    groups[10 * BLOCK_SIZE] = root_group(a, b, 7, 7, 7, 7, 7);
    uchar incumbent[MAX_GRAPH_SIZE][2] = {};
    uchar size = 5;
    std::string out = dispatch(incumbent, &size);
    EXPECT_EQ(size, 7);
    EXPECT_LT(incumbent[0][0], 7) << "block 3's mapping uses the vertices 0 to 6";
    size_t pair_lines = 0;
    // Each accepted mapping prints one line starting with a bar. A second such line would mean
    // that block 10's equal size was accepted too.
    for (size_t at = out.find("\n|"); at != std::string::npos; at = out.find("\n|", at + 1))
        pair_lines++;
    EXPECT_EQ(pair_lines, 1u) << out;
    EXPECT_EQ(out.rfind("Launching kernel...\n", 0), 0u);
    EXPECT_NE(out.find("Kernel executed...\n"), std::string::npos);
}

TEST_F(dispatch_case, EachImprovingBlockPrintsItsPairs)
{
    // Block 3's 6 beats the starting 5, then block 10's 7 beats that 6. Both mappings are printed,
    // in block order, and the last one remains.
    groups[3 * BLOCK_SIZE] = root_group(a, b, 0, 0, 6, 6, 6);
    groups[10 * BLOCK_SIZE] = root_group(a, b, 7, 7, 7, 7, 7);
    uchar incumbent[MAX_GRAPH_SIZE][2] = {};
    uchar size = 5;
    std::string out = dispatch(incumbent, &size);
    EXPECT_EQ(size, 7);
    EXPECT_GE(incumbent[0][0], 7);
    size_t six = out.find("|0 0| |1 1| |2 2| |3 3| |4 4| |5 5| \n");
    size_t seven = out.find("|7 7| ");
    EXPECT_NE(six, std::string::npos) << out;
    EXPECT_LT(six, seven) << out;
}

TEST_F(dispatch_case, NothingLargerLeavesTheIncumbent)
{
    uchar incumbent[MAX_GRAPH_SIZE][2] = {{9, 9}};
    // Every block offers size 1, which equals the incumbent and is not strictly larger. The pair
    // (9, 9) is a marker that any overwrite would change, as the groups can only yield (13, 13).
    uchar size = 1;
    dispatch(incumbent, &size);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(incumbent[0][0], 9);
}

// A launch still running at the time limit is given up: its workers stop, its
// results are dropped, the run is marked as timed out, and the next launch
// runs normally.
TEST(CpuExecutor, LaunchGivenUpAtTheTimeLimit)
{
    std::mt19937 rng(9);
    test_graph a = random_graph(60, 0.5, rng), b = random_graph(60, 0.5, rng);
    load(a, b);
    std::vector<uchar> args;
    std::vector<unsigned> args_i;
    // The expected size 0 is a placeholder: this launch is meant to be cut off, so its result is
    // never compared.
    write_batch({root_group(a, b, 0, 0, 60, 60, 0)}, &args, &args_i);
    uchar incumbent[MAX_GRAPH_SIZE][2] = {{1, 2}};
    uchar size = 1;
    arguments.timeout = 1;
    // The limit counts from the global start time, so it is reset just before the launch; time
    // spent on setup would otherwise use it up.
    start = now();
    launch_kernel(args.data(), 1, static_cast<uchar>(args.size()), args_i.data(), incumbent, &size,
                  static_cast<unsigned>(args.size()), static_cast<unsigned>(args.size()));
    // The value -1 marks the run as timed out. Size and incumbent must be exactly as they were
    // before the launch.
    EXPECT_EQ(arguments.timeout, -1);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(incumbent[0][1], 2);
    // Clears the mark, since arguments is shared with every later launch.
    arguments.timeout = 0;

    test_graph c = random_graph(9, 0.5, rng), d = random_graph(9, 0.5, rng);
    load(c, d);
    std::vector<group> groups(5, root_group(c, d, 0, 0, 9, 9, reference_mcis(c, d)));
    // The full check on new graphs would reveal workers or results left over from the abandoned
    // launch.
    check_blocks(c, d, groups, 0, run_batch(groups, 0));
}

} // namespace
