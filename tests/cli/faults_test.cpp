// Faults of the program found by review, each pinned by its behaviour: a
// batch goes on past a pair the solver refuses, batch lists that cannot be
// read, write errors, time limits past 32 bits, statistics of stopped runs,
// thread start failures and file names that are not UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/report.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A star whose 300 edges carry 300 different labels: with edge labels the
// pair shares more relations than the solver takes.
std::string many_edge_labels()
{
    std::vector<unsigned> w{301};
    w.insert(w.end(), 301, 0);
    w.push_back(300);
    for (unsigned i = 1; i <= 300; i++) {
        w.push_back(i);
        w.push_back(i);
    }
    w.insert(w.end(), 300, 0);
    return write_bytes(words(w), "star300.bin");
}

std::string hard_lad(const std::string& name)
{
    std::mt19937 rng(12);
    return write_lad(random_graph(40, 0.12, rng), name);
}

TEST(ProgramFaults, BatchGoesOnPastARefusedPair)
{
    const std::string star = many_edge_labels();
    std::mt19937 rng(1);
    const std::string ring = write_lad(random_graph(6, 0.5, rng), "ok6.lad");
    const std::string list =
        write_bytes(star + " " + star + "\n" + ring + " " + ring + "\nonly-one-name\n", "refused.txt");
    run_output r = run_mcis("--labels=edge --batch=" + list);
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

TEST(ProgramFaults, BatchListsThatCannotBeRead)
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
    r = run_mcis("--batch=/dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: longer than"), std::string::npos) << r.err;
}

TEST(ProgramFaults, WriteErrorsOnStandardOutputFailTheRun)
{
    std::mt19937 rng(2);
    const std::string g = write_lad(random_graph(5, 0.5, rng), "full.lad");
    for (const std::string& mode : {std::string(""), std::string("--json ")}) {
        const int raw =
            std::system((std::string(MCIS_BINARY) + " -l " + mode + g + " " + g + " >/dev/full 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 1) << mode;
    }
}

TEST(ProgramFaults, TimeLimitsPast32BitsMeanTheirValue)
{
    std::mt19937 rng(4);
    const std::string g = write_lad(random_graph(12, 0.4, rng), "big_t.lad");
    for (const char* t : {"2147483648", "4294967295", "99999999999999999999", "inf"}) {
        run_output r = run_mcis(std::string("--json -t ") + t + " -l " + g + " " + g);
        EXPECT_EQ(r.status, 0) << t;
        EXPECT_NE(r.out.find("\"size\": 12,"), std::string::npos) << t << r.out;
        EXPECT_NE(r.out.find("\"complete\": true"), std::string::npos) << t;
    }
}

// A stopped run counts the steps its workers took, and a batch's next pair
// starts from nothing.
TEST(ProgramFaults, StatisticsOfAStoppedRunAreKeptAndDoNotLeak)
{
    const std::string hard = hard_lad("hard40.lad");
    run_output r = run_mcis("--stats -t 0.3 -l " + hard + " " + hard_lad("hard40b.lad"));
    unsigned long long host = 0, device = 0;
    ASSERT_EQ(sscanf(r.err.c_str(), "stats: host nodes %llu, device nodes %llu", &host, &device), 2) << r.err;
    EXPECT_GT(device, 0u) << r.err;

    std::mt19937 rng(1);
    const std::string a = write_lad(random_graph(40, 0.12, rng), "hardA.lad"),
                      b = write_lad(random_graph(40, 0.12, rng), "hardB.lad");
    const std::string tiny = write_bytes("3\n1 1\n2 0 2\n1 1\n", "path3.lad");
    const std::string list = write_bytes(a + " " + b + "\n" + tiny + " " + tiny + "\n", "leak.txt");
    r = run_mcis("-l -t 0.3 --stats --batch=" + list);
    const size_t second = r.err.find("stats: host nodes", r.err.find("stats: host nodes") + 1);
    ASSERT_NE(second, std::string::npos) << r.err;
    ASSERT_EQ(sscanf(r.err.c_str() + second, "stats: host nodes %llu, device nodes %llu", &host, &device), 2);
    EXPECT_LT(device, 100u) << "a 3-vertex path takes a handful of steps, not the last pair's: " << r.err;
}

TEST(ProgramFaults, ThreadsThatCannotStartGiveAMessage)
{
    if (sanitized_build)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    std::mt19937 rng(3);
    const std::string g = write_lad(random_graph(5, 0.5, rng), "ulimit.lad");
    const std::string out = temp_path("ulimit.err");
    const int raw = std::system(
        ("ulimit -v 200000; " + std::string(MCIS_BINARY) + " --threads=2000 -l " + g + " " + g + " >/dev/null 2>" + out)
            .c_str());
    std::ifstream f(out);
    std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (WEXITSTATUS(raw) == 0)
        GTEST_SKIP() << "2000 threads started under the limit here";
    EXPECT_TRUE(WIFEXITED(raw)) << "no crash";
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    EXPECT_NE(err.find("cannot start the worker threads"), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

// A pair beyond the memory its search would take is refused up front with
// a message naming the limit, not ended by the allocator. Directed pairs
// count a matrix of relation codes a graph (900 MB each here); undirected
// ones this large search the adjacency rows and need a sixth of that.
TEST(ProgramFaults, PairsBeyondTheMemoryLimitAreRefused)
{
    if (sanitized_build)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    const std::string g = write_bytes("p edge 30000 0\n", "wide30000.dimacs");
    const std::string out = temp_path("memory.out");
    const int raw = std::system(
        ("ulimit -v 2000000; " + std::string(MCIS_BINARY) + " --directed " + g + " " + g + " >" + out + " 2>&1")
            .c_str());
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << text;
    EXPECT_NE(text.find("vertices would need"), std::string::npos) << text;
    EXPECT_NE(text.find("MiB, and a search may take at most half of it."), std::string::npos) << text;
    EXPECT_EQ(text.find("SOLUTION"), std::string::npos) << "nothing is printed as a result";
}

// A FIFO without a writer blocks in open; a signal still ends the run with
// its status.
TEST(ProgramFaults, ASignalEndsARunBlockedOnAFifo)
{
    const std::string fifo = temp_path("no_writer.fifo"), status = temp_path("fifo.status");
    const std::string script = "rm -f " + fifo + "; mkfifo " + fifo + " && { " + MCIS_BINARY + " -l " + fifo + " "
                               + fifo + " >/dev/null 2>&1 & pid=$!; sleep 0.3; kill -INT $pid; wait $pid; echo $? >"
                               + status + "; }";
    ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0);
    std::ifstream f(status);
    int code = -1;
    f >> code;
    EXPECT_EQ(code, 130);
}

// A read that waits for input (a FIFO whose writer sends nothing) stops at
// the first signal, with a message and the signal's status, and at the time
// limit, which counts from the start with the reading.
TEST(ProgramFaults, SignalsAndTheTimeLimitEndAWaitingRead)
{
    std::mt19937 rng(6);
    const std::string other = write_lad(random_graph(4, 0.5, rng), "waiting_other.lad");
    const std::string fifo = temp_path("waiting.fifo");
    const struct {
        const char* args;
        const char* signal;
        int status;
        const char* message;
    } cases[] = {
        {"-l", "kill -INT $pid; ", 130, ": the read was stopped."},
        {"-l -t 0.5", "", 1, ": the read was stopped by the time limit (-t)."},
    };
    for (const auto& c : cases) {
        const std::string status = temp_path("waiting.status"), err = temp_path("waiting.err");
        // The writer holds the FIFO open and sends nothing for 30 s.
        const std::string script = "rm -f " + fifo + "; mkfifo " + fifo + " && { sleep 30 >" + fifo + " & writer=$!; "
                                   + MCIS_BINARY + " " + c.args + " " + fifo + " " + other + " >/dev/null 2>" + err
                                   + " & pid=$!; sleep 0.3; " + c.signal + "wait $pid; echo $? >" + status
                                   + "; kill $writer; }";
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(std::system(("timeout 20 sh -c '" + script + "'").c_str()), 0);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0) << c.args;
        std::ifstream f(status);
        int code = -1;
        f >> code;
        EXPECT_EQ(code, c.status) << c.args;
        std::ifstream e(err);
        std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(fifo + c.message), std::string::npos) << text;
    }
}

// An endless input (/dev/zero) is refused at once in every format, not read
// for ever: a text reader meets a token longer than any number, the binary
// reader a stream of more trailing bytes than it reads.
TEST(ProgramFaults, EndlessInputsEndTheirRead)
{
    const struct {
        const char* format;
        int status;
        const char* message;
    } cases[] = {
        {"--format=lad", 1, "/dev/zero: line 1: '\\x00"},
        {"--format=vlad", 1, "/dev/zero: line 1: '\\x00"},
        {"--format=arg", 0, "/dev/zero: warning: more than 1048576 bytes after the last vertex's list ignored"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        run_output r = run_mcis(std::string(c.format) + " /dev/zero /dev/zero");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0) << c.format;
        EXPECT_EQ(r.status, c.status) << c.format << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.format << ": " << r.err;
    }
}

TEST(ProgramFaults, JsonStringsStayUnicode)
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

namespace {

struct peak_run {
    int status = -1;
    long peak_kb = 0;
    std::string err;
};

// Runs the program with `args` (split at spaces), `input` on its standard
// input through a pipe, and reports its exit status, peak resident memory
// and standard error.
peak_run run_with_peak(const std::string& args, const std::string& input)
{
    const std::string err_path = temp_path("peak_err" + std::to_string(getpid()));
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        FILE* err = freopen(err_path.c_str(), "w", stderr);
        (void)err;
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        std::vector<std::string> words;
        std::istringstream split(args);
        for (std::string w; split >> w;)
            words.push_back(w);
        std::vector<char*> argv{const_cast<char*>(MCIS_BINARY)};
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(MCIS_BINARY, argv.data());
        _exit(127);
    }
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN); // the program may refuse the input before reading it all
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(fds[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(fds[1]);
    int raw = 0;
    struct rusage usage {};
    wait4(child, &raw, 0, &usage);
    peak_run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.peak_kb = usage.ru_maxrss;
    std::ifstream f(err_path);
    std::stringstream text;
    text << f.rdbuf();
    r.err = text.str();
    return r;
}

// Files that announce many vertices and hold nothing of them, from a file
// or from a pipe (whose size is not known beforehand), are refused before
// memory of the announced size is taken: the process's peak, not the code
// path, is checked. Rows of 65,534 vertices would take a gigabyte.
TEST(Faults, FilesAnnouncingManyVerticesAreRefusedBeforeTheirRows)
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

// A sparse pair of thousands of vertices on 15 workers, past the first
// switch between turns: each switch handed back every worker's stack (a
// group per level, each with both vertex arrays), and the run peaked at
// 5.5 GB and ended 4 s after its limit. Such pairs now search alone.
TEST(Faults, ASparsePairOfThousandsKeepsItsMemoryAndItsLimit)
{
    std::mt19937 rng(3);
    const std::string a = write_lad(random_graph(5000, 6.0 / 5000, rng), "thousands_a.lad");
    const std::string b = write_lad(random_graph(5000, 6.0 / 5000, rng), "thousands_b.lad");
    const auto started = std::chrono::steady_clock::now();
    const peak_run run = run_with_peak("-l -t 3 --threads=15 --json " + a + " " + b, "");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.status, 0) << run.err;
    if (!sanitized_build) { // their shadow memory and kept frees count too
        EXPECT_LT(run.peak_kb, 1024 * 1024) << "the process peaked at " << run.peak_kb << " KB";
    }
    EXPECT_LT(took, 3 + 2.0 * (sanitized_build ? 8 : 1));
}

} // namespace
