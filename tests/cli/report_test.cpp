/*
 * Checks the exact text of a printed report against hand-built results, with no search run. Each
 * test builds a result from pairs in search ids, prints its head and then its tail into memory,
 * and compares the whole string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/report.h"

namespace {

// Pairs are given in search ids, v in 0..63 and w in 0..99, so that w + 100 stays inside the
// second order.
mcis::result make_result(std::vector<std::pair<int, int>> pairs, bool complete, const std::string& fault,
                         double seconds)
{
    mcis::result r;
    r.size = static_cast<int>(pairs.size());
    // Orders under which search ids v and w are input ids 63 - v and w + 100.
    for (int i = 0; i < 64; i++)
        r.order0.push_back(63 - i);
    for (int i = 0; i < 200; i++)
        r.order1.push_back((i + 100) % 200);
    // Stored pairs hold input ids: {0, 1} becomes {63, 101}, which the default report must turn
    // back into 0 and 1.
    for (auto [v, w] : pairs)
        r.pairs.push_back({63 - v, w + 100});
    r.complete = complete;
    r.upper_bound = complete ? r.size : r.size + 3;
    r.fault = fault;
    r.valid = fault.empty();
    r.seconds = seconds;
    return r;
}

std::string render(const mcis::result& res, bool input_ids = false)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    mcis::cli::print_report_head(out, res, input_ids);
    mcis::cli::print_report_tail(out, res);
    // Closing the stream flushes it and settles buffer and size, so both are read only afterwards;
    // the buffer is then the caller's to free.
    fclose(out);
    std::string s(buffer, size);
    free(buffer);
    return s;
}

const std::string hyphens = "------------------------------------------------------------\n";
const std::string ordered = "ids: degree-ordered (--input-ids for the files' ids)\n";

TEST(Report, Layout)
{
    EXPECT_EQ(render(make_result({{0, 1}, {1, 0}, {2, 2}}, true, "", 0.25)),
              hyphens + "SOLUTION size:3\n" + ordered + "sol: | 0  1| | 1  0| | 2  2| \n>>> 3 - 0000.2500000000\n");
    EXPECT_EQ(render(make_result({{5, 12}}, false, "g0:5 and g1:12 have different labels\n", 1.5)),
              "TIMEOUT\nupper bound:4\n" + hyphens + "SOLUTION size:1\n" + ordered
                  + "sol: | 5 12| \ng0:5 and g1:12 have different labels\n*** Error: Invalid solution\n"
                    ">>> 1 - 0001.5000000000\n");
    // Zero padding sets a minimum width of 15, so five integer digits widen the time rather than
    // being cut.
    EXPECT_EQ(render(make_result({}, true, "", 12345.678)),
              hyphens + "SOLUTION size:0\n" + ordered + "sol: \n>>> 0 - 12345.6780000000\n");
}

TEST(Report, InputIdsRenumberOnlyThePairs)
{
    EXPECT_EQ(
        render(make_result({{0, 1}, {2, 0}}, true, "", 0.5), true),
        hyphens + "SOLUTION size:2\nids: the files' own (from 0)\nsol: |63 101| |61 100| \n>>> 2 - 0000.5000000000\n");
}

} // namespace
