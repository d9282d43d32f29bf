// The whole program against independent answers: the tests' own reference
// solvers, isomorphic pairs, and published sizes of real benchmark pairs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

struct solved {
    run_output run;
    parsed_report report;
};

// Solves a pair through the built program and checks the parts that hold for
// every run: status 0, a complete report, a valid mapping in the files' ids.
solved solve_files(const test_graph& a, const test_graph& b, const std::string& name, bool lad,
                   const std::string& options = "")
{
    std::string pa = lad ? write_lad(a, name + ".A.lad") : write_binary(a, name + ".A.bin");
    std::string pb = lad ? write_lad(b, name + ".B.lad") : write_binary(b, name + ".B.bin");
    solved s;
    s.run = run_mcis(options + (lad ? " -l" : "") + " --input-ids " + pa + " " + pb);
    s.report = parse_report(s.run.out);
    EXPECT_EQ(s.run.status, 0) << name << "\n" << s.run.out << s.run.err;
    EXPECT_TRUE(s.report.ok) << name << "\n" << s.run.out;
    EXPECT_FALSE(s.report.invalid) << name;
    // The test's own readers: the mapping is checked against the files as they stand.
    test_graph fa = lad ? read_lad_file(pa) : read_binary_file(pa);
    test_graph fb = lad ? read_lad_file(pb) : read_binary_file(pb);
    EXPECT_TRUE(is_common_induced(fa, fb, s.report.mapping)) << name << "\n" << s.run.out;
    return s;
}

TEST(EndToEnd, TinyGraphs)
{
    const struct {
        int na, nb;
        int expected;
    } cases[] = {{0, 0, 0}, {0, 3, 0}, {1, 1, 1}, {1, 4, 1}, {3, 0, 0}};
    for (const auto& c : cases)
        for (bool lad : {true, false}) {
            test_graph a(c.na), b(c.nb);
            if (c.nb >= 2)
                b.add(0, 1);
            solved s = solve_files(a, b, "tiny" + std::to_string(c.na) + "_" + std::to_string(c.nb), lad);
            EXPECT_EQ(s.report.size, c.expected);
        }
}

// Random pairs of several sizes and densities, in both formats.
TEST(EndToEnd, RandomPairsMatchTheReference)
{
    std::mt19937 rng(2024);
    const struct {
        int na, nb;
        double density;
        int count;
    } families[] = {{4, 5, 0.5, 6},   {5, 5, 0.3, 6},   {8, 8, 0.5, 4},   {12, 10, 0.2, 4}, {14, 14, 0.5, 4},
                    {16, 18, 0.1, 3}, {18, 16, 0.8, 3}, {20, 20, 0.3, 2}, {22, 22, 0.5, 2}};
    int k = 0;
    for (const auto& f : families)
        for (int i = 0; i < f.count; i++, k++) {
            test_graph a = random_graph(f.na, f.density, rng), b = random_graph(f.nb, f.density, rng);
            solved s = solve_files(a, b, "rand" + std::to_string(k), k % 2 == 0);
            EXPECT_EQ(s.report.size, reference_mcis(a, b)) << "case " << k;
        }
}

TEST(EndToEnd, ConnectedPairsMatchTheReference)
{
    std::mt19937 rng(99);
    for (int k = 0; k < 14; k++) {
        int na = 5 + k % 6;
        test_graph a = random_graph(na, 0.25 + 0.05 * (k % 5), rng), b = random_graph(9 + k % 4, 0.3, rng);
        solved s = solve_files(a, b, "conn" + std::to_string(k), k % 2 == 1, "-c");
        EXPECT_EQ(s.report.size, reference_connected_mcis(a, b)) << "case " << k;
        // The input-id mapping names a's vertices as in the file.
        EXPECT_TRUE(is_connected_subgraph(a, left_side(s.report.mapping))) << "case " << k;
    }
}

// Vertices with a self-loop pair only with vertices with a self-loop; the
// program must never report its own answer as invalid.
TEST(EndToEnd, SelfLoops)
{
    std::mt19937 rng(7);
    for (int k = 0; k < 10; k++) {
        test_graph a = random_graph(8 + k, 0.4, rng), b = random_graph(10, 0.4, rng);
        for (int v = 0; v < a.n; v++)
            a.loop[v] = rng() % 3 == 0;
        for (int v = 0; v < b.n; v++)
            b.loop[v] = k == 0 ? 1 : rng() % 2 == 0;
        solved s = solve_files(a, b, "loops" + std::to_string(k), k % 2 == 0, k % 3 == 0 ? "-c" : "");
        if (k % 3 == 0)
            continue; // connected with loops: the mapping checks above suffice
        EXPECT_EQ(s.report.size, reference_mcis(a, b)) << "case " << k;
    }
}

// An isomorphic pair maps every vertex, up to 64 vertices, whatever the density.
TEST(EndToEnd, IsomorphicPairs)
{
    std::mt19937 rng(64);
    const struct {
        int n;
        double density;
    } cases[] = {{30, 0.5}, {64, 0.5}, {64, 0.3}, {64, 0.0}, {40, 1.0}};
    int k = 0;
    for (const auto& c : cases) {
        test_graph a = random_graph(c.n, c.density, rng);
        test_graph b = shuffled(a, rng);
        solved s = solve_files(a, b, "iso" + std::to_string(k), k % 2 == 0);
        EXPECT_EQ(s.report.size, c.n) << "case " << k++;
    }
}

// A graph is found inside a larger one that contains it as an induced subgraph.
TEST(EndToEnd, PlantedSubgraphIn64Vertices)
{
    std::mt19937 rng(5);
    test_graph big = random_graph(64, 0.3, rng);
    test_graph small(12);
    std::vector<int> pick(64);
    for (int i = 0; i < 64; i++)
        pick[i] = i;
    std::shuffle(pick.begin(), pick.end(), rng);
    for (int i = 0; i < 12; i++)
        for (int j = 0; j < 12; j++)
            small.adj[i][j] = big.adj[pick[i]][pick[j]];
    solved s = solve_files(small, big, "planted", true);
    EXPECT_EQ(s.report.size, 12);
}

TEST(EndToEnd, NegativeTimeoutReportsOnePairAndTheRootBound)
{
    std::mt19937 rng(1);
    test_graph a = random_graph(20, 0.5, rng);
    std::string p = write_lad(a, "timeout.lad");
    run_output r = run_mcis("-l -t -1 " + p + " " + p);
    EXPECT_EQ(r.status, 0);
    const std::string head = "TIMEOUT\nupper bound:20\n------------------------------------------------------------\n"
                             "SOLUTION size:1\nids: degree-ordered (--input-ids for the files' ids)\nsol: |";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_EQ(r.out.find("Invalid"), std::string::npos) << r.out;
}

TEST(EndToEnd, OneThreadAndAllCoresAgree)
{
    std::mt19937 rng(31);
    for (int k = 0; k < 4; k++) {
        test_graph a = random_graph(18, 0.3 + 0.1 * k, rng), b = random_graph(18, 0.3 + 0.1 * k, rng);
        solved one = solve_files(a, b, "threads" + std::to_string(k), true, "--device=cpu --threads=1");
        solved all = solve_files(a, b, "threads" + std::to_string(k), true, "--device=cpu");
        EXPECT_EQ(one.report.size, all.report.size) << "case " << k;
        EXPECT_EQ(one.report.size, reference_mcis(a, b)) << "case " << k;
    }
}

TEST(EndToEnd, VerboseNamesTheBackend)
{
    std::mt19937 rng(4);
    test_graph a = random_graph(12, 0.4, rng);
    std::string p = write_lad(a, "verbose.lad");
    run_output r = run_mcis("-v --device=cpu --threads=3 -l " + p + " " + p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Backend: CPU, 3 threads\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Launching kernel...\n"), std::string::npos);
    EXPECT_NE(r.out.find("Kernel executed...\n"), std::string::npos);
}

// Real benchmark pairs with published exact sizes; skipped without ../shared.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (char c : l) {
            if (c == '\r')
                continue;
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted) {
                cells.push_back(cell);
                cell.clear();
            } else
                cell += c;
        }
        cells.push_back(cell);
        return cells;
    };
    if (!std::getline(f, line))
        return rows;
    header = split(line);
    while (std::getline(f, line)) {
        std::vector<std::string> cells = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); i++)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

// A CSV cell as a number; an empty or unreadable cell counts as very large.
double number(const std::string& cell)
{
    char* end = nullptr;
    double v = strtod(cell.c_str(), &end);
    return end == cell.c_str() ? 1e18 : v;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(PublishedPairs, ArgDatabaseQuickPairs)
{
    const std::string dir = std::string(MCIS_SHARED_BENCH) + "/arg_mcs/known/";
    if (!exists(dir + "index.csv"))
        GTEST_SKIP() << "no benchmark data at " << dir;
    int solved_pairs = 0;
    for (auto& row : read_csv(dir + "index.csv")) {
        if (number(row["best_published_runtime_s"]) >= 0.2)
            continue;
        for (bool connected : {false, true}) {
            std::string expected =
                row[connected ? "mccis_connected_undirected_unlabelled" : "mcis_undirected_unlabelled"];
            if (expected.empty() || (connected && solved_pairs % 4 != 0))
                continue;
            std::string a = dir + row["file_A"], b = dir + row["file_B"];
            run_output r = run_mcis(std::string(connected ? "-c " : "") + "--input-ids " + a + " " + b);
            parsed_report rep = parse_report(r.out);
            ASSERT_EQ(r.status, 0) << row["pair"];
            EXPECT_FALSE(rep.timed_out || rep.invalid) << row["pair"];
            EXPECT_EQ(rep.size, std::stoi(expected)) << row["pair"] << (connected ? " connected" : "");
            EXPECT_TRUE(is_common_induced(read_binary_file(a), read_binary_file(b), rep.mapping)) << row["pair"];
        }
        solved_pairs++;
    }
    EXPECT_GT(solved_pairs, 10);
}

TEST(PublishedPairs, LarrosaValienteGraphs)
{
    const std::string dir = std::string(MCIS_SHARED_BENCH) + "/lad/";
    if (!exists(dir + "LV_pairs_mcis.csv"))
        GTEST_SKIP() << "no benchmark data at " << dir;
    int solved_pairs = 0;
    for (auto& row : read_csv(dir + "LV_pairs_mcis.csv")) {
        if (row["status"] != "solved_size_published" || number(row["clique_runtime_ms"]) > 1000)
            continue;
        std::string a = dir + "LV/" + row["graph_A"], b = dir + "LV/" + row["graph_B"];
        run_output r = run_mcis("-l --input-ids " + a + " " + b);
        parsed_report rep = parse_report(r.out);
        ASSERT_EQ(r.status, 0) << a;
        EXPECT_EQ(rep.size, std::stoi(row["mcis"])) << row["graph_A"] << " " << row["graph_B"];
        EXPECT_TRUE(is_common_induced(read_lad_file(a), read_lad_file(b), rep.mapping));
        solved_pairs++;
    }
    EXPECT_GT(solved_pairs, 5);
}

} // namespace

namespace {

// The files of a pair that must be stopped.
std::pair<std::string, std::string> hard_files(test_graph* a = nullptr, test_graph* b = nullptr)
{
    auto [x, y] = hard_random_pair();
    if (a)
        *a = x;
    if (b)
        *b = y;
    return {write_lad(x, "hard.A.lad"), write_lad(y, "hard.B.lad")};
}

// The largest size named by a "Th_<t> found new solution of size <s>" line.
int largest_found_line(const std::string& out)
{
    int best = 0;
    for (size_t at = out.find(" found new solution of size "); at != std::string::npos;
         at = out.find(" found new solution of size ", at + 1))
        best = std::max(best, std::atoi(out.c_str() + at + 28));
    return best;
}

// A run stopped by its time limit keeps everything it found and reported.
// Without the greedy dive the search's own finds start small and come often,
// so even a slow (sanitized) build reports some within the limit.
TEST(StoppedRuns, TimeLimitKeepsTheLargestFind)
{
    test_graph a, b;
    auto [pa, pb] = hard_files(&a, &b);
    for (const char* threads : {"--threads=1", ""}) {
        run_output r =
            run_mcis(std::string("-v -l -t 1 --no-greedy --input-ids --device=cpu ") + threads + " " + pa + " " + pb);
        ASSERT_EQ(r.status, 0);
        const size_t stopped = r.out.find("TIMEOUT\n");
        ASSERT_NE(stopped, std::string::npos) << "the pair was solved within the limit: " << r.out;
        parsed_report rep = parse_report(r.out.substr(stopped));
        EXPECT_TRUE(rep.timed_out && rep.ok && !rep.invalid) << r.out;
        EXPECT_TRUE(is_common_induced(a, b, rep.mapping));
        EXPECT_GT(largest_found_line(r.out), 0) << r.out;
        EXPECT_GE(rep.size, largest_found_line(r.out)) << threads;
    }
}

// Sends `sig` to the program half a second after it starts (`times` times
// in a row, as `timeout` does to a process and its group); returns its
// output and status.
run_output interrupted(const std::string& args, const char* sig, int times = 1)
{
    static int counter = 0;
    const std::string base = temp_path("sig" + std::to_string(counter++));
    std::string kills;
    for (int i = 0; i < times; i++)
        kills += std::string("kill -") + sig + " $p; ";
    const std::string script = "'" + std::string(MCIS_BINARY) + "' " + args + " >" + base + ".out 2>" + base
                               + ".err </dev/null & p=$!; sleep 0.5; " + kills + "wait $p; echo $? >" + base
                               + ".status";
    EXPECT_EQ(std::system(("sh " + write_bytes(script, "sig" + std::to_string(counter) + ".sh")).c_str()), 0);
    run_output r;
    std::ifstream status(base + ".status");
    status >> r.status;
    std::ifstream out(base + ".out"), err(base + ".err");
    std::stringstream o, e;
    o << out.rdbuf();
    e << err.rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
}

TEST(StoppedRuns, SignalsReportTheBestAndSetTheStatus)
{
    test_graph a, b;
    auto [pa, pb] = hard_files(&a, &b);
    const struct {
        const char* sig;
        int status;
    } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
    for (const auto& c : cases) {
        run_output r = interrupted("-v -l --input-ids " + pa + " " + pb, c.sig);
        EXPECT_EQ(r.status, c.status) << c.sig << "\n" << r.err;
        EXPECT_EQ(r.out.find("TIMEOUT\n"), std::string::npos) << "a signal is no time limit";
        const size_t report = r.out.find("INTERRUPTED\n");
        ASSERT_NE(report, std::string::npos) << r.out;
        parsed_report rep = parse_report(r.out.substr(report));
        EXPECT_TRUE(rep.ok && !rep.invalid) << r.out;
        EXPECT_TRUE(is_common_induced(a, b, rep.mapping));
        EXPECT_GE(rep.size, largest_found_line(r.out)) << c.sig;
    }
    run_output j = interrupted("--json -l " + pa + " " + pb, "INT");
    EXPECT_EQ(j.status, 130);
    EXPECT_NE(j.out.find("\"complete\": false"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"timeout\": false, \"interrupted\": true"), std::string::npos) << j.out;
    // Two signals microseconds apart (timeout(1) signals the process, then
    // its group) still leave the whole report.
    for (int round = 0; round < 6; round++) {
        run_output twice = interrupted("--json -l " + pa + " " + pb, "TERM", 2);
        EXPECT_EQ(twice.status, 143);
        EXPECT_NE(twice.out.find("\"interrupted\": true"), std::string::npos) << "round " << round << ": " << twice.out;
    }
}

} // namespace
