// How a run ends: signals and time limits in every phase (reading
// included), closed pipes and failed writes, the statistics and status lines
// of runs that stop.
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

const std::string ring_a = std::string(MCIS_SOURCE_DIR) + "/examples/ring_a.lad";
const std::string ring_b = std::string(MCIS_SOURCE_DIR) + "/examples/ring_b.lad";

std::string hard_lad(const std::string& name)
{
    std::mt19937 rng(12);
    return write_lad(random_graph(40, 0.12, rng), name);
}

// A FIFO without a writer blocks in open; a signal still ends the run with
// its status.
TEST(Stops, ASignalEndsARunBlockedOnAFifo)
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
TEST(Stops, SignalsAndTheTimeLimitEndAWaitingRead)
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
TEST(Stops, EndlessInputsEndTheirRead)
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

TEST(Stops, TimeLimitsPast32BitsMeanTheirValue)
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
TEST(Stops, StatisticsOfAStoppedRunAreKeptAndDoNotLeak)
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

TEST(Stops, WriteErrorsOnStandardOutputFailTheRun)
{
    std::mt19937 rng(2);
    const std::string g = write_lad(random_graph(5, 0.5, rng), "full.lad");
    for (const std::string& mode : {std::string(""), std::string("--json ")}) {
        const int raw =
            std::system((std::string(MCIS_BINARY) + " -l " + mode + g + " " + g + " >/dev/full 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 1) << mode;
    }
}

// A pipe closed before the program writes: with SIGPIPE at its default the
// program ends of it quietly, as other tools do; where the signal is
// ignored, the failed write is an error with a message and status 1.
TEST(Stops, AClosedPipeEndsTheProgramAsToolsEnd)
{
    for (const bool ignored : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        const std::string err = temp_path(ignored ? "pipe_ignored.err" : "pipe_default.err");
        const pid_t child = fork();
        if (child == 0) {
            dup2(fds[1], STDOUT_FILENO);
            signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
            FILE* e = freopen(err.c_str(), "w", stderr);
            (void)e;
            execl(MCIS_BINARY, MCIS_BINARY, "-l", ring_a.c_str(), ring_b.c_str(), static_cast<char*>(nullptr));
            _exit(99);
        }
        close(fds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::ifstream f(err);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!ignored) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
            EXPECT_EQ(text, "");
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(text, "mcis: cannot write the results to standard output\n");
        }
    }
}

// A long run says how it stands every few seconds on standard error:
// time, size, upper bound and node rate; the size never above the final
// one, the bound between the size and the root's (the smaller graph).
TEST(Stops, LongRunsPrintAStatusLine)
{
    auto [a, b] = hard_random_pair();
    const std::string pa = write_lad(a, "status_a.lad"), pb = write_lad(b, "status_b.lad");
    run_output r = run_mcis("--progress=0.25 -t 1.1 -l " + pa + " " + pb);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex line(R"(mcis: (\d+\.\d) s, size (\d+), upper bound (\d+), \d+(\.\d+)?( [kM])? nodes/s)");
    std::istringstream lines(r.err);
    int statuses = 0;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_LE(std::stoi(m[2]), parse_report(r.out).size) << text;
        EXPECT_GE(std::stoi(m[3]), std::stoi(m[2])) << text;
        EXPECT_LE(std::stoi(m[3]), 50) << text;
        statuses++;
    }
    EXPECT_GE(statuses, 3) << r.err;
    // Without a terminal and without --progress there is none; 0 switches it off.
    EXPECT_EQ(run_mcis("-t 0.6 -l " + pa + " " + pb).err, "");
    EXPECT_EQ(run_mcis("--progress=0 -t 0.6 -l " + pa + " " + pb).err, "");
    EXPECT_EQ(run_mcis("--progress=soon -l " + pa + " " + pb).status, 64);
}

} // namespace
