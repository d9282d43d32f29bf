// The program where users met friction: the default thread count under an
// affinity mask or a CPU quota, a closed pipe, batch lists naming files with
// spaces, running out of memory, the hint for arcs of two labels, and the
// status line of long runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "util/usable_cpus.h"

using namespace testing_support;

namespace {

const std::string ring_a = std::string(MCIS_SOURCE_DIR) + "/examples/ring_a.lad";
const std::string ring_b = std::string(MCIS_SOURCE_DIR) + "/examples/ring_b.lad";

int threads_in_json(const std::string& out)
{
    const size_t at = out.find("\"threads\": ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 11);
}

TEST(Frictions, TheDefaultThreadCountIsTheCpusTheProcessMayUse)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set))
        first++;
    if (std::system("command -v taskset >/dev/null") != 0)
        GTEST_SKIP() << "no taskset";
    run_output r = run_mcis("--json -l " + ring_a + " " + ring_b, "taskset -c " + std::to_string(first) + " ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(threads_in_json(r.out), 1) << r.out;
    // --threads still sets the count, past the mask too.
    r = run_mcis("--json --threads=3 -l " + ring_a + " " + ring_b, "taskset -c " + std::to_string(first) + " ");
    EXPECT_EQ(threads_in_json(r.out), 3) << r.out;
}

TEST(Frictions, CpuQuotasReadAsCpuCounts)
{
    const std::string dir = temp_path("cgroup_v1");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    const struct {
        const char* v2;     // cpu.max, or nullptr for none
        const char* quota;  // v1 cpu.cfs_quota_us, or nullptr
        const char* period; // v1 cpu.cfs_period_us
        unsigned cpus;
    } cases[] = {{"max 100000\n", nullptr, nullptr, 0},   {"150000 100000\n", nullptr, nullptr, 2},
                 {"50000 100000\n", nullptr, nullptr, 1}, {nullptr, "250000\n", "100000\n", 3},
                 {nullptr, "-1\n", "100000\n", 0},        {nullptr, nullptr, nullptr, 0}};
    for (const auto& c : cases) {
        const std::string v2 = temp_path("cpu.max");
        std::remove(v2.c_str());
        std::remove((dir + "/cpu.cfs_quota_us").c_str());
        std::remove((dir + "/cpu.cfs_period_us").c_str());
        if (c.v2)
            std::ofstream(v2) << c.v2;
        if (c.quota) {
            std::ofstream(dir + "/cpu.cfs_quota_us") << c.quota;
            std::ofstream(dir + "/cpu.cfs_period_us") << c.period;
        }
        EXPECT_EQ(mcis::util::cpu_detail::quota_in(v2, dir), c.cpus) << (c.v2 ? c.v2 : c.quota ? c.quota : "none");
    }
    EXPECT_GE(mcis::util::usable_cpus(), 1u);
}

// A pipe closed before the program writes: with SIGPIPE at its default the
// program ends of it quietly, as other tools do; where the signal is
// ignored, the failed write is an error with a message and status 1.
TEST(Frictions, AClosedPipeEndsTheProgramAsToolsEnd)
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

TEST(Frictions, BatchListsNameFilesWithSpaces)
{
    const std::string dir = temp_path("batch spaces");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    write_bytes("3\n1 1\n2 0 2\n1 1\n", "batch spaces/path of 3.lad");
    write_bytes("2\n1 1\n1 0\n", "batch spaces/edge.lad");
    write_bytes("2\n1 1\n1 0\n", "batch spaces/say \"hi\".lad");
    const std::string list = write_bytes("path of 3.lad\tedge.lad\n"
                                         "\"path of 3.lad\" \"path of 3.lad\"\n"
                                         "\"say \\\"hi\\\".lad\" edge.lad\n"
                                         "path of 3.lad edge.lad\n"
                                         "\"unclosed.lad edge.lad\n",
                                         "batch spaces/list.txt");
    run_output r = run_mcis("-l --batch='" + list + "'");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_NE(lines[0].find("\"file_a\": \"path of 3.lad\", \"file_b\": \"edge.lad\", \"status\": \"ok\", \"size\": 2"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"status\": \"ok\", \"size\": 3"), std::string::npos) << lines[1];
    EXPECT_NE(
        lines[2].find("\"file_a\": \"say \\\"hi\\\".lad\", \"file_b\": \"edge.lad\", \"status\": \"ok\", \"size\": 2"),
        std::string::npos)
        << lines[2];
    for (int k : {3, 4})
        EXPECT_NE(lines[k].find("a batch line names two files"), std::string::npos) << lines[k];
    EXPECT_EQ(r.status, 1);
}

// Memory that runs out in a single run (here while the rows of a wide graph
// are built) is said on standard error, with status 1, as --batch says it.
TEST(Frictions, RunningOutOfMemoryIsSaid)
{
    if (sanitized_build)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    const std::string g = write_bytes("p edge 30000 0\n", "oom30000.dimacs");
    run_output r = run_mcis(g + " " + g, "ulimit -v 150000; ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "mcis: out of memory\n");
}

// Memory that runs out in the search, as the stacks of a deep search of a
// large sparse pair grow, ends the run as a time limit would: the best
// mapping, the bound, and a line that says why, with status 0.
TEST(Frictions, SearchOutOfMemoryReportsItsBest)
{
    if (sanitized_build)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    // Two random graphs of 1.5 n edges, as adjacency sets (a matrix of
    // 20,000 vertices would take 400 MB of the test's own).
    std::mt19937 rng(5);
    const int n = 20000;
    std::vector<std::set<int>> adjacent[2];
    std::string files[2];
    for (int k = 0; k < 2; k++) {
        adjacent[k].resize(n);
        for (int e = 0; e < 3 * n / 2;) {
            const int v = static_cast<int>(rng() % n), w = static_cast<int>(rng() % n);
            if (v != w && adjacent[k][v].insert(w).second) {
                adjacent[k][w].insert(v);
                e++;
            }
        }
        std::string lad = std::to_string(n) + "\n";
        for (int v = 0; v < n; v++) {
            lad += std::to_string(adjacent[k][v].size());
            for (int w : adjacent[k][v])
                lad += " " + std::to_string(w);
            lad += "\n";
        }
        files[k] = write_bytes(lad, k == 0 ? "oom_search_a.lad" : "oom_search_b.lad");
    }
    const std::string a = files[0], b = files[1];
    // The pair as counted (489 MiB, the graphs as given included) within
    // half the limit of 996 MiB, and about 250 MiB left for the stacks,
    // which the search outgrows.
    run_output r = run_mcis("-l --input-ids --threads=4 -t 60 " + a + " " + b, "ulimit -v 1020000; ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("OUT OF MEMORY\nupper bound:20000\n", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.err.find("the search stopped early: its stacks ran out of memory"), std::string::npos) << r.err;
    const parsed_report rep = parse_report(r.out);
    EXPECT_TRUE(rep.ok && !rep.invalid);
    EXPECT_GE(rep.size, 1);
    std::set<int> used[2];
    for (const auto& [v, w] : rep.mapping) {
        EXPECT_TRUE(used[0].insert(v).second && used[1].insert(w).second) << v << " " << w;
    }
    for (size_t i = 0; i < rep.mapping.size(); i++)
        for (size_t j = i + 1; j < rep.mapping.size(); j++) {
            const auto [v, w] = rep.mapping[i];
            const auto [x, y] = rep.mapping[j];
            ASSERT_EQ(adjacent[0][v].count(x), adjacent[1][w].count(y))
                << v << "-" << x << " against " << w << "-" << y;
        }
}

TEST(Frictions, ArcsOfTwoLabelsPointToDirected)
{
    const std::string mixed = write_bytes(words({2, 0, 0, 1, 1, 7, 1, 0, 8}), "mixed_hint.arg");
    run_output r = run_mcis("--labels=edge " + mixed + " " + mixed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--directed (directed=True in Python) compares the arcs as they are"), std::string::npos)
        << r.err;
}

// A long run says how it stands every few seconds on standard error:
// time, size, upper bound and node rate; the size never above the final
// one, the bound between the size and the root's (the smaller graph).
TEST(Frictions, LongRunsPrintAStatusLine)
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
