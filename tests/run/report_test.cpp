/*
 * Prints run results into memory through the report's head and tail and compares the text byte for
 * byte: a solved run, a timeout with an invalid solution, an empty solution, and pairs renumbered
 * through order0 and order1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/report.h"

namespace {

std::string render(const run_result& res, bool input_ids = false)
{
    static run_graphs r;
    for (int i = 0; i < MAX_GRAPH_SIZE; i++) {
        // The two sides get different values, so pair (0, 1) must print as 63 101.
        r.order0[i] = 63 - i;
        r.order1[i] = i + 100;
    }
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    print_report_head(out, r, res, input_ids);
    print_report_tail(out, res);
    // Closing the stream brings buffer and size up to date, so they are read only afterwards; the
    // caller must free the buffer.
    fclose(out);
    std::string s(buffer, size);
    free(buffer);
    return s;
}

const std::string hyphens = "------------------------------------------------------------\n";

TEST(Report, Layout)
{
    uchar pairs[3][2] = {{0, 1}, {1, 0}, {2, 2}};
    EXPECT_EQ(render({pairs, 3, false, true, 0.25}),
              hyphens + "SOLUTION size:3\nsol: | 0  1| | 1  0| | 2  2| \n>>> 3 - 0000.2500000000\n");
    uchar wide[1][2] = {{5, 12}};
    EXPECT_EQ(render({wide, 1, true, false, 1.5}),
              "TIMEOUT\n" + hyphens + "SOLUTION size:1\nsol: | 5 12| \n*** Error: Invalid solution\n>>> 1 - 0001.5000000000\n");
    EXPECT_EQ(render({wide, 0, false, true, 12345.678}), hyphens + "SOLUTION size:0\nsol: \n>>> 0 - 12345.6780000000\n");
}

TEST(Report, InputIdsRenumberOnlyThePairs)
{
    uchar pairs[2][2] = {{0, 1}, {2, 0}};
    EXPECT_EQ(render({pairs, 2, false, true, 0.5}, true),
              hyphens + "SOLUTION size:2\nsol: |63 101| |61 100| \n>>> 2 - 0000.5000000000\n");
}

} // namespace
