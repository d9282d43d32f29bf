// Batch mode: one JSON object a pair, in the list's order, past pairs that
// fail; lists from files and from standard input, and the names in them.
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

// A star whose 300 edges carry 300 different labels: with edge labels the
// pair shares more relations than the solver takes.
std::string many_edge_labels()
{
    // Vertex 0 is the centre and 1 to 300 are the leaves, so the count is 301. One zero word per
    // vertex follows, ahead of the edge lists.
    std::vector<unsigned> w{301};
    w.insert(w.end(), 301, 0);
    w.push_back(300);
    // Each i goes in twice, first as the neighbour and then as that edge's label: i = 7 writes the
    // edge from 0 to 7 with label 7. No label repeats, which is what takes the pair past the limit
    // of 254.
    for (unsigned i = 1; i <= 300; i++) {
        w.push_back(i);
        w.push_back(i);
    }
    // The leaves have empty lists, a zero count each: every edge is written once, at the centre.
    w.insert(w.end(), 300, 0);
    return write_bytes(words(w), "star300.bin");
}

// One list mixes a pair the solver refuses, a pair it solves and a malformed line. Each must give
// its own output line, so a failure neither ends the batch nor shifts later results.
TEST(Batch, BatchGoesOnPastARefusedPair)
{
    const std::string star = many_edge_labels();
    std::mt19937 rng(1);
    const std::string ring = write_lad(random_graph(6, 0.5, rng), "ok6.lad");
    const std::string list =
        write_bytes(star + " " + star + "\n" + ring + " " + ring + "\nonly-one-name\n", "refused.txt");
    // No format is given: the star is binary and the ring LAD, and the second pair must still come
    // out as "ok".
    run_output r = run_mcis("--labels=edge --batch=" + list);
    // One failed pair is enough for status 1, even though another was solved.
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_NE(first.find("\"status\": \"error\""), std::string::npos) << r.out;
    EXPECT_NE(first.find(list + ": line 1: the graphs share 301 different edge relations; at most 254"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find("\"status\": \"ok\""), std::string::npos) << r.out;
    EXPECT_NE(third.find(list + ": line 3: a batch line names two files"), std::string::npos) << third;
}

TEST(Batch, BatchListsThatCannotBeRead)
{
    const std::string dir = temp_path("a_directory");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    // Each message gives the reason.
    run_output r = run_mcis("--batch=" + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + ": cannot open the batch list: it is a directory."), std::string::npos) << r.err;
    r = run_mcis("--batch=" + dir + "/missing.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.txt: cannot open the batch list: No such file or directory."), std::string::npos)
        << r.err;
    r = run_mcis("-l '' " + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(an empty file name): Cannot open file: No such file or directory."), std::string::npos)
        << r.err;
    // /dev/zero never yields a newline, so only a cap on the line's length can end this read.
    r = run_mcis("--batch=/dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: longer than"), std::string::npos) << r.err;
}

TEST(Batch, BatchListsNameFilesWithSpaces)
{
    const std::string dir = temp_path("batch spaces");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    write_bytes("3\n1 1\n2 0 2\n1 1\n", "batch spaces/path of 3.lad");
    write_bytes("2\n1 1\n1 0\n", "batch spaces/edge.lad");
    write_bytes("2\n1 1\n1 0\n", "batch spaces/say \"hi\".lad");
    // The five lines are, in order: a tab, which leaves blanks inside a name alone; quoted names;
    // a quoted name with escaped quotes; blanks without quotes, which split into four words; and a
    // quote that is never closed. The last two must fail.
    const std::string list = write_bytes("path of 3.lad\tedge.lad\n"
                                         "\"path of 3.lad\" \"path of 3.lad\"\n"
                                         "\"say \\\"hi\\\".lad\" edge.lad\n"
                                         "path of 3.lad edge.lad\n"
                                         "\"unclosed.lad edge.lad\n",
                                         "batch spaces/list.txt");
    run_output r = run_mcis("-l --batch='" + list + "'");
    std::vector<std::string> lines;
    // Only text ended by a newline counts as a line, so an unterminated last object would show up
    // as a wrong count below.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // This has to be an ASSERT: the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_NE(lines[0].find("\"file_a\": \"path of 3.lad\", \"file_b\": \"edge.lad\", \"status\": \"ok\", \"size\": 2"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"status\": \"ok\", \"size\": 3"), std::string::npos) << lines[1];
    // The name is unescaped from the list, opened as a file, then escaped again for JSON.
    EXPECT_NE(
        lines[2].find("\"file_a\": \"say \\\"hi\\\".lad\", \"file_b\": \"edge.lad\", \"status\": \"ok\", \"size\": 2"),
        std::string::npos)
        << lines[2];
    for (int k : {3, 4})
        EXPECT_NE(lines[k].find("a batch line names two files"), std::string::npos) << lines[k];
    EXPECT_EQ(r.status, 1);
}

// The list gives bare names and the run does not change directory, so the pair is found only if
// names are resolved against the list's own directory.
TEST(Batch, BatchPathsAreBesideTheList)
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
TEST(Batch, BatchListsFromStandardInputNameFilesFromHere)
{
    const std::string dir = temp_path("stdin_dir");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    write_bytes("3\n1 1\n2 0 2\n1 1\n", "stdin_dir/p3.lad");
    write_bytes("p3.lad p3.lad\nonly_one.lad\n", "stdin_dir/list.txt");
    for (const char* list : {"-", "/dev/stdin"}) {
        // The program and its arguments follow this prefix and become $0 and "$@" of the inner
        // shell, which opens list.txt as standard input after the cd and then replaces itself with
        // the program.
        const std::string from_list = "cd " + dir + " && sh -c 'exec \"$0\" \"$@\" < list.txt' ";
        run_output r = run_mcis(std::string("-l --batch=") + list, from_list);
        // The list's second line names one file, hence status 1 although the first pair is solved.
        EXPECT_EQ(r.status, 1) << list << " " << r.err;
        EXPECT_NE(r.out.find("\"file_a\": \"p3.lad\", \"file_b\": \"p3.lad\", \"status\": \"ok\", \"size\": 3,"),
                  std::string::npos)
            << list << " " << r.out;
        // Only "-" is renamed in messages; /dev/stdin appears as it was given.
        const std::string name = list[0] == '-' ? "standard input" : list;
        EXPECT_NE(r.out.find(name + ": line 2: a batch line names two files"), std::string::npos)
            << list << " " << r.out;
    }
}

} // namespace
