#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "mcis/mcis.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// Its file names point into strings that parse() keeps, so a name read here holds only until the
// next call.
mcis::cli::arguments arguments;

void parse(std::vector<std::string> words)
{
    // The program's name goes in first, before any pointer is taken, because an insertion moves
    // the strings and would leave the pointers dangling.
    words.insert(words.begin(), "mcis");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // As in main, argv ends in a null pointer that argc leaves out: for {"a", "b"} there are four
    // pointers and argc is 3.
    argv.push_back(nullptr);
    // argp keeps pointers into argv: copy the names out before words goes away.
    arguments = mcis::cli::parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
    // Static, so the copies outlive this call; a name that was not given becomes "" and not null.
    static std::string f1, f2;
    f1 = arguments.filename1 ? arguments.filename1 : "";
    f2 = arguments.filename2 ? arguments.filename2 : "";
    arguments.filename1 = f1.data();
    arguments.filename2 = f2.data();
}

TEST(CommandLine, TimeoutAnywhereAmongTheFiles)
{
    const std::vector<std::vector<std::string>> lines = {
        {"-t", "7", "a", "b"}, {"a", "-t", "7", "b"}, {"a", "b", "--timeout=7"}, {"a", "b", "-t7"}};
    for (const auto& line : lines) {
        parse(line);
        EXPECT_EQ(arguments.timeout, 7);
        EXPECT_STREQ(arguments.filename1, "a");
        EXPECT_STREQ(arguments.filename2, "b");
    }
}

// -t is a plain decimal number of seconds: fractions count, values past 32
// bits keep their size (the library takes those beyond the clock's range as
// no limit), any negative one stops at once, and anything else (spaces,
// signs, hexadecimal, exponents, which strtod would take) is a usage error.
TEST(CommandLine, TimeoutIsADecimalNumberOfSeconds)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {{"0.5", 0.5},
                 {"4294967301", 4294967301.0},
                 {"2147483648", 2147483648.0},
                 {"-1", -1},
                 {"-0", -1},
                 {"-0.0", -1},
                 {"-2.5", -2.5},
                 {"0", 0},
                 {".5", 0.5},
                 {"5.", 5},
                 {"99999999999999999999", 1e20},
                 {"inf", HUGE_VAL}};
    for (const auto& c : cases) {
        parse({"-t", c.text, "a", "b"});
        EXPECT_DOUBLE_EQ(arguments.timeout, c.value) << c.text;
    }
    for (const char* bad :
         {"abc", "12abc", "", "nan", "1.5s", " 5", "5 ", "0x10", "+9", "1e2", "-", ".", "--1", "1.2.3", "-inf5"}) {
        run_output r = run_mcis(std::string("-t '") + bad + "' a b");
        EXPECT_EQ(r.status, 64) << bad;
        EXPECT_NE(r.err.find("-t takes a number of seconds"), std::string::npos) << bad << r.err;
    }
}

TEST(CommandLine, FlagsAndDefaults)
{
    parse({"a", "b"});
    EXPECT_FALSE(arguments.verbose || arguments.format != mcis::file_format::binary || arguments.connected
                 || arguments.json || arguments.stats);
    EXPECT_EQ(arguments.timeout, 0);
    EXPECT_EQ(arguments.where, mcis::device::automatic);
    EXPECT_EQ(arguments.threads, 0u);

    parse({"-v", "-l", "-c", "--device=cpu", "--threads=3", "--stats", "--json", "--input-ids", "a", "b"});
    EXPECT_TRUE(arguments.verbose && arguments.format == mcis::file_format::lad && arguments.connected);
    EXPECT_TRUE(arguments.stats && arguments.json && arguments.input_ids);
    EXPECT_EQ(arguments.where, mcis::device::cpu);
    EXPECT_EQ(arguments.threads, 3u);

    parse({"--device", "gpu", "a", "b"});
    EXPECT_EQ(arguments.where, mcis::device::gpu);
}

TEST(CommandLine, UsageErrorsExitWith64)
{
    const char* lines[] = {"",
                           "a",
                           "a b c",
                           "-x a b",
                           "a b -t",
                           "--device=tpu a b",
                           "--threads=0 a b",
                           "--threads=abc a b",
                           "--threads=5000 a b"};
    for (const char* line : lines) {
        run_output r = run_mcis(line);
        EXPECT_EQ(r.status, 64) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_TRUE(r.err.find("Usage: ") != std::string::npos || r.err.find("Try `") != std::string::npos)
            << line << "\n"
            << r.err;
    }
    EXPECT_NE(run_mcis("--device=tpu a b").err.find("--device takes auto, gpu or cpu"), std::string::npos);
}

TEST(CommandLine, HelpAndUsage)
{
    run_output help = run_mcis("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* text :
         {"FILENAME1 FILENAME2", "Find a maximum isomorphic graph", "--connected", "--lad", "--timeout=SECONDS",
          "--verbose", "--device=auto|gpu|cpu", "--threads=N", "--json", "--input-ids", "--stats"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    EXPECT_EQ(run_mcis("-?").status, 0);
    run_output usage = run_mcis("--usage");
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("Usage: "), std::string::npos);
}

// Without a usable GPU, --device=gpu says so and why, in one line of the
// user's words rather than the runtime's internals.
TEST(CommandLine, GpuRequestedWithoutOneSaysWhy)
{
    const std::string g = write_bytes("1\n0\n", "gpu_check.lad");
    run_output r = run_mcis("--device=gpu -l " + g + " " + g);
    // Success means a GPU was found, so this has to come before the checks of the failure.
    if (r.status == 0)
        GTEST_SKIP() << "this machine has a usable GPU";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("no usable GPU was found: ", 0), 0u) << r.err;
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("main:"), std::string::npos) << r.err;
}

TEST(CommandLine, WarningsAndVersion)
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

// The measures' one list reaches the help and the documentation: every
// measure is named in both, with what it does.
TEST(CommandLine, EveryMeasureIsDocumented)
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

// --without switches measures off by name, a comma-separated list; the
// answer stays the same, and a name it does not know is a usage error that
// lists the names it does.
TEST(CommandLine, MeasuresSwitchedOffByName)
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
