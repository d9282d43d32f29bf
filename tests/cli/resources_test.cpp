// Threads and memory: the default thread count, CPU quotas, threads that
// cannot start, pairs beyond the memory, and memory that runs out.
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

int threads_in_json(const std::string& out)
{
    const size_t at = out.find("\"threads\": ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 11);
}

TEST(Resources, TheDefaultThreadCountIsTheCpusTheProcessMayUse)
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

TEST(Resources, CpuQuotasReadAsCpuCounts)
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

TEST(Resources, ThreadsThatCannotStartGiveAMessage)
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
TEST(Resources, PairsBeyondTheMemoryLimitAreRefused)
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

// A sparse pair of thousands of vertices on 15 workers, past the first
// switch between turns: each switch handed back every worker's stack (a
// group per level, each with both vertex arrays), and the run peaked at
// 5.5 GB and ended 4 s after its limit. Such pairs now search alone.
TEST(Resources, ASparsePairOfThousandsKeepsItsMemoryAndItsLimit)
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

// A graph's memory follows its edges: an edgeless graph of 65,534 vertices
// (16 bytes of DIMACS) against a path, whose rows alone would take 512 MiB a
// copy, is read, searched and reported in a few MiB.
TEST(Resources, AnEdgelessGraphOfTheMostVerticesTakesLittleMemory)
{
    const std::string a = write_bytes("p edge 65534 0\n", "edgeless65534.dimacs");
    const std::string b = write_bytes("p edge 3 2\ne 1 2\ne 2 3\n", "path3.dimacs");
    const peak_run run = run_with_peak("-t 1 --threads=2 " + a + " " + b, "");
    EXPECT_EQ(run.status, 0) << run.err;
    if (!sanitized_build) { // their shadow memory counts too
        EXPECT_LT(run.peak_kb, 64 * 1024) << "the process peaked at " << run.peak_kb << " KB";
    }
    const run_output r = run_mcis("-t 1 --threads=2 " + a + " " + b, "");
    EXPECT_EQ(parse_report(r.out).size, 2) << r.out.substr(0, 200);
}

// Memory that runs out in a single run (here while a wide graph's table of
// arc labels, 4 n^2 bytes, is built: its edges alone take little) is said
// on standard error, with status 1, as --batch says it.
TEST(Resources, RunningOutOfMemoryIsSaid)
{
    if (sanitized_build)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    // ARG words: the vertex count, a label per vertex, then per vertex its
    // edges' count and (neighbour, label) words: one labelled edge 0-1.
    const unsigned n = 30000;
    std::string bytes;
    const auto word = [&](unsigned w) { bytes += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; };
    word(n);
    for (unsigned v = 0; v < n; v++)
        word(0);
    for (unsigned w : {1u, 1u, 7u})
        word(w);
    for (unsigned v = 1; v < n; v++)
        word(0);
    const std::string g = write_bytes(bytes, "oom30000.arg");
    run_output r = run_mcis(g + " " + g, "ulimit -v 150000; ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "mcis: out of memory\n");
}

// Memory that runs out in the search, as the stacks of a deep search of a
// large sparse pair grow, ends the run as a time limit would: the best
// mapping, the bound, and a line that says why, with status 0.
TEST(Resources, SearchOutOfMemoryReportsItsBest)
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
    // The pair as counted (about 200 MiB: the graphs as given, each holding
    // its rows once, and the search's neighbour lists) within half the
    // limit of 586 MiB, and about 240 MiB left for the stacks, which the
    // search outgrows.
    run_output r = run_mcis("-l --input-ids --threads=4 -t 60 " + a + " " + b, "ulimit -v 600000; ");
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

} // namespace
