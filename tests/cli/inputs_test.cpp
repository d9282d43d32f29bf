// The graphs as the program reads them: formats by suffix, standard input,
// the DIMACS ids, files that announce more than they hold, labels that
// point to --directed, and the names of files in the JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/report.h"
#include "mcis/mcis.h"
#include "support/test_support.h"
#include "util/usable_cpus.h"

using namespace testing_support;

namespace {

TEST(Inputs, FormatFromTheSuffix)
{
    const std::string lad = write_bytes("3\n1 1\n2 0 2\n1 1\n", "suffix.lad");
    const std::string dimacs = write_bytes("p edge 3 2\ne 1 2\ne 2 3\n", "suffix.col");
    run_output r = run_mcis(lad + " " + dimacs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_report(r.out).size, 3) << r.out;
    // A LAD file under another name is read as binary, and the failure says what to do.
    const std::string unnamed = write_bytes("3\n1 1\n2 0 2\n1 1\n", "no_suffix");
    r = run_mcis(unnamed + " " + unnamed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("It looks like text: for LAD files give -l."), std::string::npos) << r.err;
    EXPECT_EQ(parse_report(run_mcis("-l " + unnamed + " " + unnamed).out).size, 3);
}

TEST(Inputs, DimacsInputIdsStartAtOne)
{
    // A path 1-2-3 and a single edge 1-2 (plus an isolated 3): the mapping
    // in the files' ids uses 1 to 3, never 0.
    const std::string a = write_bytes("p edge 3 2\ne 1 2\ne 2 3\n", "ids_a.dimacs");
    const std::string b = write_bytes("p edge 3 1\ne 1 2\n", "ids_b.dimacs");
    parsed_report r = parse_report(run_mcis("--input-ids " + a + " " + b).out);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size, 2);
    for (auto [v, w] : r.mapping) {
        EXPECT_TRUE(v >= 1 && v <= 3 && w >= 1 && w <= 3) << v << " " << w;
    }
}

TEST(Inputs, AGraphNamedDashComesFromStandardInput)
{
    // A path of 4 against a triangle: 2 pairs (an edge), from either side,
    // through a pipe (no size known) and a redirected file. (The runner's own
    // standard input is /dev/null; each feed is a shell of its own.)
    const std::string path4 = write_bytes("4\n1 1\n2 0 2\n2 1 3\n1 2\n", "dash_p4.lad");
    const std::string triangle = write_bytes("3\n2 1 2\n2 0 2\n2 0 1\n", "dash_k3.lad");
    const struct {
        std::string args, feed;
    } cases[] = {{"-l - " + triangle, "sh -c 'cat " + path4 + " | \"$0\" \"$@\"' "},
                 {"-l " + path4 + " -", "sh -c 'exec \"$0\" \"$@\" < " + triangle + "' "}};
    for (const auto& c : cases) {
        run_output r = run_mcis(c.args, c.feed);
        EXPECT_EQ(r.status, 0) << c.args << " " << r.err;
        EXPECT_NE(r.out.find("SOLUTION size:2\n"), std::string::npos) << c.args << " " << r.out;
    }
    run_output bad = run_mcis("-l - " + triangle, "sh -c 'echo 3 x | \"$0\" \"$@\"' ");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("standard input: line 1: 'x'", 0), 0u) << bad.err;
    run_output both = run_mcis("-l - -");
    EXPECT_EQ(both.status, 64);
    EXPECT_NE(both.err.find("only one of the two graphs can come from standard input"), std::string::npos) << both.err;
}

// Files that announce many vertices and hold nothing of them, from a file
// or from a pipe (whose size is not known beforehand), are refused before
// memory of the announced size is taken: the process's peak, not the code
// path, is checked. Rows of 65,534 vertices would take a gigabyte.
TEST(Inputs, FilesAnnouncingManyVerticesAreRefusedBeforeTheirRows)
{
    std::mt19937 rng(2);
    const std::string other = write_lad(random_graph(5, 0.5, rng), "peak_other.lad");
    const std::string dimacs_65535 = write_bytes("p edge 65535 0\n", "peak.dimacs");
    struct row {
        const char* name;
        std::string args, input, message;
    } rows[] = {
        {"DIMACS beyond the limit", "--format=dimacs " + dimacs_65535 + " " + other, "",
         "graph has 65535 vertices; at most 65534 are supported."},
        {"LAD count from a pipe", "-l /dev/stdin " + other, "65534\n", "the file ends where the neighbour count"},
        {"LAD cut off in a pipe", "-l /dev/stdin " + other, "65534\n1 1\n0\n",
         "the file ends where the neighbour count"},
        {"DIMACS edges missing from a pipe", "--format=dimacs /dev/stdin " + other, "p edge 65534 9\ne 1 2\n",
         "announces 9 edges, but the file has 1"},
        {"ARG count from a pipe", "/dev/stdin " + other, words({65534}), "the file ends where"},
    };
    for (const row& r : rows) {
        const peak_run run = run_with_peak(r.args, r.input);
        EXPECT_EQ(run.status, 1) << r.name << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.name << ": " << run.err;
        EXPECT_LT(run.peak_kb, 256 * 1024) << r.name << ": the process peaked at " << run.peak_kb << " KB";
    }
}

TEST(Inputs, ArcsOfTwoLabelsPointToDirected)
{
    const std::string mixed = write_bytes(words({2, 0, 0, 1, 1, 7, 1, 0, 8}), "mixed_hint.arg");
    run_output r = run_mcis("--labels=edge " + mixed + " " + mixed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--directed (directed=True in Python) compares the arcs as they are"), std::string::npos)
        << r.err;
}

TEST(Inputs, JsonStringsStayUnicode)
{
    EXPECT_EQ(mcis::cli::json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"") << "UTF-8 passes through";
    EXPECT_EQ(mcis::cli::json_string("a\xe9"
                                     "b"),
              "\"a\\u00e9b\"")
        << "a Latin-1 byte becomes its code point";
    EXPECT_EQ(mcis::cli::json_string("\xc3"), "\"\\u00c3\"") << "a cut sequence";
    EXPECT_EQ(mcis::cli::json_string("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"") << "a surrogate";
    EXPECT_EQ(mcis::cli::json_string("q\"\\\n"), "\"q\\\"\\\\\\u000a\"");
}

} // namespace
