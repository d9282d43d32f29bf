// Certificates beside the checker's tests: the model's constraints counted
// without pairing the variables, against the pairs themselves and the
// written file; a model that cannot fit on its disk, refused before a byte
// is written; a large model cut short by the run's stop; and a status hook
// that throws in the middle of a proof on many threads; and the list of a
// proof's parts kept in order however late a part's file is written, and
// its disk bound waiting only for what a check can remove.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "mcis/mcis.h"
#include "proof/model.h"
#include "proof/proof_parts.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A random graph with vertex labels, loops and (directed) arc labels.
mcis::graph random_labelled(int n, double density, uint32_t labels, std::mt19937& rng)
{
    mcis::graph g(n);
    std::bernoulli_distribution edge(density), loop(0.15), way(0.5);
    std::uniform_int_distribution<uint32_t> label(0, labels - 1);
    for (int v = 0; v < n; v++) {
        g.set_vertex_label(v, label(rng));
        if (loop(rng))
            g.add_arc(v, v, label(rng));
        for (int u = 0; u < n; u++)
            if (u != v && edge(rng))
                g.add_arc(v, u, way(rng) ? label(rng) : 0);
    }
    return g;
}

// Whether the pairs (v, w) and (v2, w2) conflict, from the graphs themselves.
long long pairwise_constraints(const mcis::graph& g0, const mcis::graph& g1, const mcis::match_rules& rules)
{
    const bool vertex = rules.labels == mcis::label_kind::vertex || rules.labels == mcis::label_kind::both;
    const bool edge = rules.labels == mcis::label_kind::edge || rules.labels == mcis::label_kind::both;
    auto arc_label = [&](const mcis::graph& g, int v, int u) {
        return g.arc_labels.empty() ? 0u : g.arc_labels[static_cast<size_t>(v) * g.n + u];
    };
    auto key = [&](const mcis::graph& g, int v) {
        return std::make_tuple(vertex ? g.vertex_labels[v] : 0u, g.has_loop(v),
                               edge && g.has_loop(v) ? arc_label(g, v, v) : 0u);
    };
    // Undirected: an arc either way is an edge, labelled by the arc v->u if
    // there is one (the generator's labels make both arcs of an edge agree
    // only by chance, so edge labels are read directed here).
    auto relation = [&](const mcis::graph& g, int v, int u) {
        const bool out = g.has_arc(v, u), in = g.has_arc(u, v);
        if (!rules.directed)
            return std::make_tuple(out || in, false, 0u, 0u);
        return std::make_tuple(out, in, edge && out ? arc_label(g, v, u) : 0u, edge && in ? arc_label(g, u, v) : 0u);
    };
    std::vector<std::pair<int, int>> vars;
    for (int v = 0; v < g0.n; v++)
        for (int w = 0; w < g1.n; w++)
            if (key(g0, v) == key(g1, w))
                vars.push_back({v, w});
    long long count = 0;
    std::vector<char> row(g0.n), column(g1.n);
    for (auto [v, w] : vars)
        row[v] = column[w] = 1;
    for (char r : row)
        count += r;
    for (char c : column)
        count += c;
    for (size_t i = 0; i < vars.size(); i++)
        for (size_t j = i + 1; j < vars.size(); j++) {
            auto [v, w] = vars[i];
            auto [v2, w2] = vars[j];
            if (v != v2 && w != w2 && relation(g0, v, v2) != relation(g1, w, w2))
                count++;
        }
    return count;
}

// The constraint lines of a written model (not the comments or the objective).
long long lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    long long n = 0;
    while (std::getline(in, line))
        n += !line.empty() && line[0] != '*' && line.rfind("min:", 0) != 0 ? 1 : 0;
    return n;
}

TEST(Certificates, ConstraintsCountedWithoutPairingTheVariablesAgreeWithThePairs)
{
    struct rules_case {
        mcis::label_kind labels;
        bool directed;
        uint32_t label_count;
    };
    // Edge labels are compared directed only: undirected edge labels must
    // agree on both arcs, which the generator does not keep.
    const rules_case cases[] = {{mcis::label_kind::none, false, 3},
                                {mcis::label_kind::vertex, false, 3},
                                {mcis::label_kind::none, true, 2},
                                {mcis::label_kind::both, true, 2},
                                {mcis::label_kind::edge, true, 3}};
    std::mt19937 rng(11);
    for (const rules_case& c : cases)
        for (int trial = 0; trial < 4; trial++) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.labels)) + (c.directed ? " directed" : "") + " trial "
                         + std::to_string(trial));
            const mcis::graph g0 = random_labelled(5 + trial * 3, 0.3, c.label_count, rng);
            const mcis::graph g1 = random_labelled(4 + trial * 4, 0.4, c.label_count, rng);
            mcis::match_rules rules;
            rules.labels = c.labels;
            rules.directed = c.directed;
            const long long expected = pairwise_constraints(g0, g1, rules);
            const auto extent = mcis::proof::measure_model(g0, g1, rules, {});
            ASSERT_TRUE(extent.has_value());
            EXPECT_EQ(extent->constraints, expected);
            const std::string path = temp_path("model_count.opb");
            const auto ids = mcis::proof::write_model(g0, g1, rules, path);
            ASSERT_TRUE(ids.has_value());
            EXPECT_EQ(ids->constraints, expected);
            EXPECT_EQ(lines_of(path), expected);
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            EXPECT_GE(static_cast<unsigned long long>(in.tellg()), extent->least_bytes);
        }
}

TEST(Certificates, AModelLargerThanItsDiskIsRefusedBeforeAnyByteIsWritten)
{
    // A complete graph against an empty one: every two pairs of distinct
    // vertices conflict, about n^4 / 2 lines of at least 24 bytes.
    const std::string prefix = temp_path("too_large");
    struct statvfs fs {};
    ASSERT_EQ(statvfs(prefix.substr(0, prefix.rfind('/')).c_str(), &fs), 0);
    const double free_bytes = static_cast<double>(fs.f_bavail) * fs.f_frsize;
    const int n = static_cast<int>(std::ceil(std::pow(free_bytes / 12, 0.25))) + 2;
    ASSERT_LT(n, 20000) << "a disk this large needs a larger pair";
    mcis::graph g0(n), g1(n);
    for (int v = 0; v < n; v++)
        for (int u = v + 1; u < n; u++)
            g0.add_edge(v, u);
    std::remove((prefix + ".opb").c_str());
    mcis::options o;
    o.proof = prefix;
    mcis::solver s(mcis::device::cpu, 1);
    try {
        s.solve(g0, g1, o);
        FAIL() << "a model beyond the disk's free space was not refused";
    } catch (const mcis::input_error& e) {
        EXPECT_NE(std::string(e.what()).find("MiB free"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::ifstream(prefix + ".opb").good()) << "the refused model was written";
}

TEST(Certificates, AStopWhileALargeModelIsWrittenKeepsTheDivesMappingAndNoFiles)
{
    // G(150, 0.5) twice: a model of gigabytes, minutes of writing. Files of
    // an earlier run under the prefix must not pass for this run's.
    std::mt19937 rng(5);
    const mcis::graph g0 = to_graph(random_graph(150, 0.5, rng)), g1 = to_graph(random_graph(150, 0.5, rng));
    const std::string prefix = temp_path("stopped_model");
    for (const char* suffix : {".opb", ".pbp"})
        std::ofstream(prefix + suffix) << "an earlier run's file\n";
    mcis::options o;
    o.proof = prefix;
    o.time_limit = 0.3;
    mcis::solver s(mcis::device::cpu, 2);
    const auto start = std::chrono::steady_clock::now();
    const mcis::result r = s.solve(g0, g1, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.certificate);
    EXPECT_TRUE(r.valid);
    EXPECT_GT(r.size, 1) << "the dive's mapping is reported";
    EXPECT_EQ(mcis::check_mapping(g0, g1, r.pairs), "");
    EXPECT_GE(r.upper_bound, r.size);
    for (const char* suffix : {".opb", ".pbp"})
        EXPECT_FALSE(std::ifstream(prefix + suffix).good()) << suffix << " is left";
}

TEST(Certificates, ASmallModelIsWrittenWholeEvenAfterTheStop)
{
    std::mt19937 rng(9);
    const mcis::graph g0 = to_graph(random_graph(12, 0.4, rng)), g1 = to_graph(random_graph(12, 0.4, rng));
    const std::string prefix = temp_path("small_stopped");
    mcis::options o;
    o.proof = prefix;
    o.time_limit = -1;
    mcis::solver s(mcis::device::cpu, 1);
    std::ofstream(prefix + ".pbp") << "an earlier run's proof\n";
    const mcis::result r = s.solve(g0, g1, o);
    // The stopped run's proof has no conclusion: no certificate, and no
    // PREFIX.pbp (an earlier one is gone) but the unfinished one.
    EXPECT_FALSE(r.certificate);
    EXPECT_EQ(lines_of(prefix + ".opb"), mcis::proof::measure_model(g0, g1, {}, {})->constraints);
    EXPECT_FALSE(std::ifstream(prefix + ".pbp").good());
    EXPECT_TRUE(std::ifstream(prefix + ".pbp.unfinished").good());
}

TEST(Certificates, AStatusHookThatThrowsEndsEveryThreadAndLeavesNoFiles)
{
    // On many threads the calling thread reports while the others search;
    // its hook's exception once would have ended the process (threads left
    // joinable). It ends the search and reaches the caller.
    std::mt19937 rng(4);
    const mcis::graph g0 = to_graph(random_graph(40, 0.3, rng)), g1 = to_graph(random_graph(40, 0.3, rng));
    const std::string prefix = temp_path("status_throws");
    for (unsigned threads : {1u, 3u}) {
        mcis::options o;
        o.proof = prefix;
        o.time_limit = 60;
        o.status_every = 0.05;
        o.status = [](const mcis::run_status&) { throw std::runtime_error("enough"); };
        mcis::solver s(mcis::device::cpu, threads);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(s.solve(g0, g1, o), std::runtime_error) << threads;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << threads;
        for (const char* suffix : {".opb", ".pbp", ".pbp.main", ".pbp.part0"})
            EXPECT_FALSE(std::ifstream(prefix + suffix).good()) << threads << " " << suffix << " is left";
    }
}

// A pair of a few hundred parts on 16 threads, and a proof in parts of it
// whose parts in parts are late (the test hook).
struct late_parts {
    mcis::graph g0, g1;
    mcis::testing::run_setup setup;
    late_parts(const std::string& prefix, double delay)
    {
        std::mt19937 rng(33);
        g0 = to_graph(random_graph(18, 0.3, rng));
        g1 = to_graph(random_graph(18, 0.35, rng));
        setup.proof = prefix;
        setup.proof_in_parts = true;
        setup.proof_part_bytes = 0;
        setup.delay_parts_in_parts = delay;
    }
    mcis::result solve() const { return mcis::testing::solve(mcis::solver(mcis::device::cpu, 16), g0, g1, setup); }
};

TEST(Certificates, APartIsListedAfterThePartsItsFileHoldsHoweverLateTheyAreWritten)
{
    // The check reads PREFIX.parts in order and builds each part's axioms
    // from the parts listed before it, so a part proved alone inside
    // another must be listed first. Its file is written by the thread that
    // closed it, while its holder may close on another: the test hook
    // delays every such writer, and the holder still waits for its line.
    const std::string prefix = temp_path("late_parts");
    for (unsigned long long least : {0ull, 2000ull}) {
        late_parts run(prefix, 0.02);
        run.setup.proof_part_bytes = least;
        ASSERT_TRUE(run.solve().certificate) << least;
        // "kept K in P" and "part K in P ...": K's parent; a part line's
        // place in the list.
        std::map<long, long> parent;
        std::map<long, size_t> listed_at;
        std::ifstream list(prefix + ".parts");
        std::string line;
        for (size_t at = 0; std::getline(list, line); at++) {
            std::istringstream words(line);
            std::string kind, in, up;
            long k = 0;
            if (!(words >> kind >> k >> in >> up) || (kind != "kept" && kind != "part"))
                continue;
            parent[k] = up == "top" ? mcis::proof::no_part : std::stol(up);
            if (kind == "part")
                listed_at[k] = at;
        }
        size_t held_by_parts = 0;
        for (const auto& [k, at] : listed_at) {
            long holder = parent.at(k);
            while (holder != mcis::proof::no_part && !listed_at.count(holder))
                holder = parent.at(holder);
            if (holder == mcis::proof::no_part)
                continue; // held by the top, written last
            held_by_parts++;
            EXPECT_LT(at, listed_at.at(holder)) << "part " << k << " is listed after part " << holder
                                                << ", whose file holds it (least " << least << ")";
        }
        EXPECT_GT(held_by_parts, 0u) << "no part was proved alone inside another (least " << least << ")";
    }
}

TEST(Certificates, TheDiskBoundWaitsOnlyForPartsThatACheckCanRemove)
{
    // A bound of one byte: every part's writer waits until the check has
    // removed every part written before it. A holder written while the part
    // it holds is late (the test hook) is not listed until that part is;
    // were it counted meanwhile, the late part's writer would wait for
    // room that no check frees, and the run would end at its time limit.
    const std::string prefix = temp_path("bounded_parts");
    // A check that follows the run: each part the list names is removed.
    std::atomic<bool> running{true};
    std::thread check([&] {
        while (running.load()) {
            std::ifstream list(prefix + ".parts");
            std::string kind;
            long k = 0;
            for (std::string line; std::getline(list, line);)
                if (std::istringstream(line) >> kind >> k && kind == "part")
                    std::remove(mcis::proof::part_proof_path(prefix, static_cast<size_t>(k)).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    late_parts run(prefix, 0.1);
    run.setup.proof_disk_bytes = 1;
    run.setup.time_limit = 10;
    const mcis::result r = run.solve();
    running.store(false);
    check.join();
    EXPECT_TRUE(r.certificate);
    EXPECT_TRUE(r.complete) << "the run waited for room until its limit, " << r.seconds << " s";
}

} // namespace
