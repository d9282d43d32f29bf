// The command line as its users expect it: formats from file names, the
// files' own ids, batch paths beside the list, warnings and --version.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "mcis/mcis.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

TEST(CommandLineHabits, FormatFromTheSuffix)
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

TEST(CommandLineHabits, DimacsInputIdsStartAtOne)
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

TEST(CommandLineHabits, BatchPathsAreBesideTheList)
{
    const std::string dir = temp_path("batch_dir");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    write_bytes("3\n1 1\n2 0 2\n1 1\n", "batch_dir/p3.lad");
    const std::string list = write_bytes("p3.lad p3.lad\n", "batch_dir/list.txt");
    run_output r = run_mcis("--batch=" + list);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"file_a\": \"p3.lad\""), std::string::npos) << "the name as the list gives it";
    EXPECT_NE(r.out.find("\"status\": \"ok\", \"size\": 3,"), std::string::npos) << r.out;
}

// A list from standard input ("-") or another stream names files from the
// current directory, as the shell that feeds it does; its errors name it
// "standard input".
TEST(CommandLineHabits, BatchListsFromStandardInputNameFilesFromHere)
{
    const std::string dir = temp_path("stdin_dir");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    write_bytes("3\n1 1\n2 0 2\n1 1\n", "stdin_dir/p3.lad");
    write_bytes("p3.lad p3.lad\nonly_one.lad\n", "stdin_dir/list.txt");
    for (const char* list : {"-", "/dev/stdin"}) {
        const std::string from_list = "cd " + dir + " && sh -c 'exec \"$0\" \"$@\" < list.txt' ";
        run_output r = run_mcis(std::string("-l --batch=") + list, from_list);
        EXPECT_EQ(r.status, 1) << list << " " << r.err;
        EXPECT_NE(r.out.find("\"file_a\": \"p3.lad\", \"file_b\": \"p3.lad\", \"status\": \"ok\", \"size\": 3,"),
                  std::string::npos)
            << list << " " << r.out;
        const std::string name = list[0] == '-' ? "standard input" : list;
        EXPECT_NE(r.out.find(name + ": line 2: a batch line names two files"), std::string::npos)
            << list << " " << r.out;
    }
}

TEST(CommandLineHabits, AGraphNamedDashComesFromStandardInput)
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

TEST(CommandLineHabits, WarningsAndVersion)
{
    const std::string lad = write_bytes("2\n1 1\n1 0\n", "nolabels.lad");
    run_output r = run_mcis("--labels=vertex " + lad + " " + lad);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: neither file carries vertex labels"), std::string::npos) << r.err;
    run_output mod = run_mcis("--label-mod=3 " + lad + " " + lad);
    EXPECT_EQ(mod.status, 0);
    EXPECT_NE(mod.err.find("warning: --label-mod compares nothing without --labels"), std::string::npos) << mod.err;
    // A proof that cannot be written says why, and nothing about a search that never ran.
    run_output proof = run_mcis("--proof=/nonexistent-dir/p " + lad + " " + lad);
    EXPECT_NE(proof.status, 0);
    EXPECT_NE(proof.err.find("/nonexistent-dir/p"), std::string::npos) << proof.err;
    EXPECT_EQ(proof.err.find("ran without symmetry pruning"), std::string::npos) << proof.err;
    run_output v = run_mcis("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("mcis ", 0), 0u) << v.out;
    // It says what the build holds: a build without nauty is slow on symmetric pairs.
    EXPECT_NE(v.out.find(mcis::symmetry_in_build() ? "symmetry pruning: built in (nauty)\n"
                                                   : "symmetry pruning: not built in (no nauty)\n"),
              std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("GPU backend: "), std::string::npos) << v.out;
    run_output help = run_mcis("--help");
    EXPECT_NE(help.out.find("-t, --timeout=SECONDS"), std::string::npos);
    EXPECT_NE(help.out.find("largest common induced subgraph"), std::string::npos);
}

// --without switches measures off by name, a comma-separated list; the
// answer stays the same, and a name it does not know is a usage error that
// lists the names it does.
// The measures' one list reaches the help and the documentation: every
// measure is named in both, with what it does.
TEST(CommandLineHabits, EveryMeasureIsDocumented)
{
    const std::string help = run_mcis("--help").out;
    std::ifstream f(std::string(MCIS_SOURCE_DIR) + "/docs/search.md");
    const std::string docs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(docs.empty());
    std::string flat; // argp folds and indents the help's lines: white space as one blank
    for (char c : help)
        if (!isspace(static_cast<unsigned char>(c)))
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    for (unsigned k = 0; k < mcis::search_measure_count; k++) {
        const mcis::search_measure& m = mcis::search_measures[k];
        EXPECT_NE(docs.find(std::string("- `") + m.name + "`: "), std::string::npos) << m.name << " in docs/search.md";
        EXPECT_NE(flat.find(std::string(m.name) + " ("), std::string::npos) << m.name << " in --help";
    }
}

TEST(CommandLineHabits, MeasuresSwitchedOffByName)
{
    // A 5-cycle and a path of 5 vertices: a path of 4 in common.
    const std::string cycle = write_bytes("5\n2 1 4\n2 0 2\n2 1 3\n2 2 4\n2 3 0\n", "cycle5.lad");
    const std::string path = write_bytes("5\n1 1\n2 0 2\n2 1 3\n2 2 4\n1 3\n", "path5.lad");
    for (const char* off : {"", "--without=masks ",
                            "--without=greedy,restarts,local-search,run-pop,forced-skip,smaller-side,count-filter,"
                            "reach,edge-count,masks,symmetry,descent "}) {
        run_output r = run_mcis(std::string(off) + cycle + " " + path);
        EXPECT_EQ(r.status, 0) << off << r.err;
        EXPECT_EQ(parse_report(r.out).size, 4) << off << r.out;
    }
    run_output bad = run_mcis("--without=masks,mirrors " + cycle + " " + path);
    EXPECT_EQ(bad.status, 64);
    EXPECT_NE(bad.err.find("--without takes measures among greedy, restarts, local-search, run-pop, forced-skip, "
                           "smaller-side, count-filter, reach, edge-count, masks, "
                           "symmetry, descent, not 'mirrors'"),
              std::string::npos)
        << bad.err;
}

} // namespace
