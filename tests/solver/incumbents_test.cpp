// Exactness with every phase that can hand the search a mapping: the dive
// and its restarts, the neighbourhood search, the decisions from the top,
// hand-backs between threads and between runs (as processes and Dask
// workers resume each other), the GPU's schedule, and stops in each of them.
// The test hooks start those phases at once, so that pairs small enough
// for a brute force go through them; every rule set is checked against a
// brute force of the tests' own, and a larger connected pair against one
// thread, which runs none of the phases beside the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mcis/mcis.h"
#include "solver/test_hooks.h"
#include "support/test_support.h"

using namespace testing_support;
using mcis::testing::run_setup;

namespace {

// One rule set and the graphs it needs.
struct rule_case {
    const char* name;
    mcis::match_rules rules;
    bool connected;
    bool loops;
    uint32_t labels; // vertex and arc labels drawn from 0 .. labels-1 (0: none)
};

mcis::graph random_rule_graph(int n, double density, const rule_case& c, std::mt19937& rng)
{
    std::uniform_real_distribution<double> coin(0, 1);
    mcis::graph g(n);
    const uint32_t k = std::max(1u, c.labels);
    for (int v = 0; v < n; v++) {
        if (c.labels)
            g.set_vertex_label(v, rng() % k);
        if (c.loops && coin(rng) < 0.3)
            g.add_edge(v, v, rng() % k);
        for (int u = 0; u < n; u++) {
            if (u == v)
                continue;
            if (c.rules.directed) {
                if (coin(rng) < density / 2)
                    g.add_arc(v, u, rng() % k);
            } else if (u > v && coin(rng) < density) {
                g.add_edge(v, u, rng() % k);
            }
        }
    }
    return g;
}

// The rules read off the graphs directly: labels as the rules say, arcs
// (directed) or edges, loops with their labels.
bool vertex_fits(const mcis::graph& a, const mcis::graph& b, int v, int w, const mcis::match_rules& r)
{
    const bool vl = r.labels == mcis::label_kind::vertex || r.labels == mcis::label_kind::both;
    const bool el = r.labels == mcis::label_kind::edge || r.labels == mcis::label_kind::both;
    if (vl && a.vertex_label(v) != b.vertex_label(w))
        return false;
    if (a.has_loop(v) != b.has_loop(w))
        return false;
    return !(el && a.has_loop(v) && a.arc_label(v, v) != b.arc_label(w, w));
}

bool pair_fits(const mcis::graph& a, const mcis::graph& b, int v, int w, int v2, int w2, const mcis::match_rules& r)
{
    const bool el = r.labels == mcis::label_kind::edge || r.labels == mcis::label_kind::both;
    if (r.directed) {
        for (const auto& [x, y, p, q] : {std::tuple{v, v2, w, w2}, std::tuple{v2, v, w2, w}}) {
            if (a.has_arc(x, y) != b.has_arc(p, q))
                return false;
            if (el && a.has_arc(x, y) && a.arc_label(x, y) != b.arc_label(p, q))
                return false;
        }
        return true;
    }
    if (a.adjacent(v, v2) != b.adjacent(w, w2))
        return false;
    return !(el && a.adjacent(v, v2) && a.arc_label(v, v2) != b.arc_label(w, w2));
}

bool mapped_connected(const mcis::graph& a, const std::vector<int>& vertices)
{
    return connected_among(a.n, vertices, [&a](int v, int u) { return a.adjacent(v, u); });
}

// The largest mapping under the rules, by trying every partial injection
// of a's vertices in order; `accept`, when given, also passes each one
// (image[v] being v's partner, or -1).
int brute_force(const mcis::graph& a, const mcis::graph& b, const rule_case& c,
                const std::function<bool(const std::vector<int>&)>& accept = nullptr)
{
    int best = 0;
    std::vector<int> image(a.n, -1), used(b.n, 0), left;
    std::function<void(int)> go = [&](int v) {
        const int size = static_cast<int>(left.size());
        if (size + (a.n - v) <= best)
            return;
        if (v == a.n) {
            if ((!c.connected || mapped_connected(a, left)) && (!accept || accept(image)))
                best = std::max(best, size);
            return;
        }
        for (int w = 0; w < b.n; w++) {
            if (used[w] || !vertex_fits(a, b, v, w, c.rules))
                continue;
            bool ok = true;
            for (int u : left)
                ok = ok && pair_fits(a, b, v, w, u, image[u], c.rules);
            if (!ok)
                continue;
            image[v] = w;
            used[w] = 1;
            left.push_back(v);
            go(v + 1);
            left.pop_back();
            used[w] = 0;
            image[v] = -1;
        }
        go(v + 1);
    };
    go(0);
    return best;
}

// Whether a result's mapping keeps every rule, by the tests' own reading.
std::string rule_fault(const mcis::graph& a, const mcis::graph& b, const mcis::mapping& m, const rule_case& c)
{
    std::vector<int> left;
    for (size_t i = 0; i < m.size(); i++) {
        const auto [v, w] = m[i];
        if (!vertex_fits(a, b, v, w, c.rules))
            return "pair " + std::to_string(i) + " breaks a vertex rule";
        for (size_t j = 0; j < i; j++)
            if (m[j].first == v || m[j].second == w || !pair_fits(a, b, v, w, m[j].first, m[j].second, c.rules))
                return "pairs " + std::to_string(j) + " and " + std::to_string(i) + " break a rule";
        left.push_back(v);
    }
    if (c.connected && !mapped_connected(a, left))
        return "not connected";
    return "";
}

const rule_case rule_cases[] = {
    {"plain", {}, false, false, 0},
    {"connected", {}, true, false, 0},
    {"vertex labels", {mcis::label_kind::vertex, 0, false}, false, false, 3},
    {"edge labels, connected", {mcis::label_kind::edge, 0, false}, true, false, 2},
    {"directed", {mcis::label_kind::none, 0, true}, false, false, 0},
    {"directed, labelled, connected", {mcis::label_kind::both, 0, true}, true, false, 2},
    {"loops", {}, false, true, 0},
    {"loops, labelled, connected", {mcis::label_kind::both, 0, false}, true, true, 2},
};

// The phases forced early, one setting each.
struct phase_case {
    const char* name;
    std::function<void(run_setup&)> set;
};

void turns_of_search_and_decisions(run_setup& s)
{
    s.local_search_first = 0.002;
    s.local_search_after = 0;
    s.turns_from_vertices = 1;
    s.first_turn = 1e-4;
}

void gpu_schedule(run_setup& s)
{
    s.local_search_first = 0.002;
    s.local_search_after = 0;
    s.gpu_schedule_arena = 1 << 16;
    s.gpu_schedule_batch = 2;
    s.step_budget = 8;
}

const phase_case phase_cases[] = {
    {"neighbourhood search before and during the search",
     [](run_setup& s) {
         s.local_search_first = 0.002;
         s.local_search_after = 0;
     }},
    {"turns of search and decisions", turns_of_search_and_decisions},
    {"decisions alone, no dive",
     [](run_setup& s) {
         s.turns_from_vertices = 1;
         s.first_turn = 1e-4;
         s.decisions_only = true;
         s.measures.greedy_start = false;
     }},
    {"the GPU's schedule", gpu_schedule},
    // Plain rules only: the others keep their matrices.
    {"neighbour lists, turns of search and decisions",
     [](run_setup& s) {
         turns_of_search_and_decisions(s);
         s.neighbour_lists = true;
     }},
    {"neighbour lists, the GPU's schedule",
     [](run_setup& s) {
         gpu_schedule(s);
         s.neighbour_lists = true;
     }},
};

// Solves pair k, whose graphs carry a molecule's rule, in every phase at one
// thread and at two, expecting the brute force's `optimum`. Returns whether
// the same graphs without the rule (`ruleless_a`, `ruleless_b`) give more at
// one thread: the pair is one where the rule changes the answer.
bool every_phase_finds(const mcis::graph& ga, const mcis::graph& gb, const mcis::graph& ruleless_a,
                       const mcis::graph& ruleless_b, const run_setup& setup, int optimum, int k)
{
    bool changes = false;
    for (unsigned threads : {1u, 2u}) {
        mcis::solver s(mcis::device::cpu, threads);
        changes = changes || (threads == 1 && mcis::testing::solve(s, ruleless_a, ruleless_b, setup).size > optimum);
        for (const phase_case& ph : phase_cases) {
            SCOPED_TRACE("pair " + std::to_string(k) + ", " + std::to_string(threads) + " threads, " + ph.name);
            run_setup forced = setup;
            ph.set(forced);
            const mcis::result r = mcis::testing::solve(s, ga, gb, forced);
            EXPECT_TRUE(r.complete && r.valid) << r.fault;
            EXPECT_EQ(r.size, optimum);
        }
    }
    return changes;
}

// g held as lists: the same vertices, labels, loops and arcs.
mcis::graph as_lists(const mcis::graph& g)
{
    mcis::graph l(g.n, mcis::graph_storage::lists);
    l.vertex_labels = g.vertex_labels;
    for (int v = 0; v < g.n; v++)
        for (int u = 0; u < g.n; u++)
            if (g.has_arc(v, u))
                l.add_arc(v, u, g.arc_label(v, u));
    l.share_symmetric_arcs();
    return l;
}

// A run and the runs that resume what it hands back, as processes do,
// each pruning against the best so far (the known size a peer sends).
mcis::result handed_back_runs(mcis::solver& s, const mcis::graph& a, const mcis::graph& b, const rule_case& c,
                              int& best)
{
    run_setup first;
    first.rules = c.rules;
    first.connected = c.connected;
    first.local_search_first = 0.002;
    first.local_search_after = 0;
    first.hand_back_after = 1e-6;
    mcis::result r = mcis::testing::solve(s, a, b, first);
    best = r.size;
    std::vector<std::string> pending = r.untried_groups;
    for (int runs = 0; !pending.empty() && runs < 100000; runs++) {
        run_setup next;
        next.rules = c.rules;
        next.connected = c.connected;
        next.local_search_after = 0;
        next.resume = true;
        next.hand_back_after = 0.0005;
        next.known_size = best;
        const size_t take = std::min<size_t>(pending.size(), 8);
        next.start_groups.assign(pending.end() - take, pending.end());
        pending.resize(pending.size() - take);
        const mcis::result x = mcis::testing::solve(s, a, b, next);
        EXPECT_TRUE(x.valid) << x.fault;
        EXPECT_EQ(rule_fault(a, b, x.pairs, c), "");
        best = std::max(best, x.size);
        pending.insert(pending.end(), x.untried_groups.begin(), x.untried_groups.end());
    }
    return r;
}

TEST(Incumbents, EveryPhaseAndRuleSetMatchesTheBruteForce)
{
    std::mt19937 rng(49);
    const unsigned thread_counts[] = {1, 2, 4};
    for (const rule_case& c : rule_cases) {
        for (int k = 0; k < 3; k++) {
            // Sparse connected pairs have larger disconnected mappings, which
            // a fault in a phase would hand the search.
            const int n0 = 9 + k % 2, n1 = 10;
            const double density = c.rules.directed ? 0.35 : c.connected ? 0.15 + 0.05 * k : 0.25 + 0.1 * k;
            const mcis::graph a = random_rule_graph(n0, density, c, rng), b = random_rule_graph(n1, density, c, rng);
            const int optimum = brute_force(a, b, c);
            for (unsigned threads : thread_counts) {
                mcis::solver s(mcis::device::cpu, threads);
                const std::string where =
                    std::string(c.name) + ", pair " + std::to_string(k) + ", " + std::to_string(threads) + " threads";
                for (const phase_case& ph : phase_cases) {
                    SCOPED_TRACE(where + ", " + ph.name);
                    run_setup setup;
                    setup.rules = c.rules;
                    setup.connected = c.connected;
                    ph.set(setup);
                    const mcis::result r = mcis::testing::solve(s, a, b, setup);
                    EXPECT_TRUE(r.complete);
                    EXPECT_TRUE(r.valid) << r.fault;
                    EXPECT_EQ(r.size, optimum);
                    EXPECT_EQ(r.upper_bound, optimum);
                    EXPECT_EQ(rule_fault(a, b, r.pairs, c), "");
                }
                {
                    // The graphs held as lists, as large graphs are.
                    SCOPED_TRACE(where + ", graphs held as lists");
                    run_setup plain;
                    plain.rules = c.rules;
                    plain.connected = c.connected;
                    const mcis::result r = mcis::testing::solve(s, as_lists(a), as_lists(b), plain);
                    EXPECT_TRUE(r.complete && r.valid) << r.fault;
                    EXPECT_EQ(r.size, optimum);
                    EXPECT_EQ(rule_fault(a, b, r.pairs, c), "");
                }
                SCOPED_TRACE(where + ", hand-backs between runs");
                int best = 0;
                handed_back_runs(s, a, b, c, best);
                EXPECT_EQ(best, optimum);
            }
        }
    }
}

// Stops in each phase: whenever a run ends, its mapping keeps every rule,
// and its size and bound enclose the optimum.
TEST(Incumbents, StopsInEveryPhaseReportValidMappings)
{
    std::mt19937 rng(7);
    for (const rule_case& c : rule_cases) {
        const mcis::graph a = random_rule_graph(9, 0.3, c, rng), b = random_rule_graph(9, 0.3, c, rng);
        const int optimum = brute_force(a, b, c);
        mcis::solver s(mcis::device::cpu, 2);
        for (const phase_case& ph : phase_cases)
            for (double limit : {1e-5, 1e-4, 1e-3}) {
                SCOPED_TRACE(std::string(c.name) + ", " + ph.name + ", stopped at " + std::to_string(limit));
                run_setup setup;
                setup.rules = c.rules;
                setup.connected = c.connected;
                setup.time_limit = limit;
                ph.set(setup);
                const mcis::result r = mcis::testing::solve(s, a, b, setup);
                EXPECT_TRUE(r.valid) << r.fault;
                EXPECT_EQ(rule_fault(a, b, r.pairs, c), "");
                EXPECT_LE(r.size, optimum);
                EXPECT_GE(r.upper_bound, optimum);
                if (r.complete) {
                    EXPECT_EQ(r.size, optimum);
                }
            }
    }
}

// Sparse connected pairs whose searches last long enough for the
// neighbourhood search to vary many mappings (a fault let it hand the search
// disconnected ones, which it then "proved"): at 2 and 4 threads with the
// neighbourhood search from the start, the answer is one thread's, which runs
// no neighbourhood search.
TEST(Incumbents, ConnectedSparsePairsAgreeWithOneThread)
{
    const int pairs = 8;
    mcis::solver one(mcis::device::cpu, 1);
    for (int k = 0; k < pairs; k++) {
        std::mt19937 rng(100 + k);
        const test_graph ta = random_graph(26, 0.09, rng), tb = random_graph(26, 0.09, rng);
        const mcis::graph a = to_graph(ta), b = to_graph(tb);
        run_setup setup;
        setup.connected = true;
        const mcis::result alone = mcis::testing::solve(one, a, b, setup);
        ASSERT_TRUE(alone.complete);
        for (unsigned threads : {2u, 4u}) {
            SCOPED_TRACE("pair " + std::to_string(k) + ", " + std::to_string(threads) + " threads");
            mcis::solver s(mcis::device::cpu, threads);
            run_setup early = setup;
            early.local_search_after = 0;
            const mcis::result r = mcis::testing::solve(s, a, b, early);
            EXPECT_TRUE(r.complete);
            EXPECT_EQ(r.size, alone.size);
            EXPECT_TRUE(r.valid) << r.fault;
            EXPECT_TRUE(is_connected_subgraph(ta, left_side(r.pairs)));
        }
    }
}

// The verifier behind `valid` checks the connected rule when asked: two
// disjoint edges map onto two disjoint edges, a common induced subgraph
// that is not connected.
TEST(Incumbents, TheVerifierRefusesADisconnectedMappingInConnectedMode)
{
    mcis::graph a(4), b(5);
    a.add_edge(0, 1);
    a.add_edge(2, 3);
    b.add_edge(0, 1);
    b.add_edge(3, 4);
    b.add_edge(1, 2);
    const mcis::mapping two_edges{{0, 0}, {1, 1}, {2, 3}, {3, 4}};
    EXPECT_EQ(mcis::check_mapping(a, b, two_edges), "");
    EXPECT_EQ(mcis::check_mapping(a, b, two_edges, {}, true),
              "the common subgraph is not connected, and connected mode asks for a connected one\n");
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 0}, {1, 1}}, {}, true), "");
    EXPECT_EQ(mcis::check_mapping(a, b, {}, {}, true), "");
}

} // namespace

namespace {

// A small random "molecule": a tree on n atoms and a few closing edges,
// some of which make rings of three.
std::vector<std::pair<int, int>> random_bonds(int n, std::mt19937& rng)
{
    std::vector<std::pair<int, int>> bonds;
    auto has = [&](int a, int b) {
        return std::find(bonds.begin(), bonds.end(), std::pair{std::min(a, b), std::max(a, b)}) != bonds.end();
    };
    for (int v = 1; v < n; v++)
        bonds.push_back({static_cast<int>(rng() % v), v});
    for (int k = 0; k < 2; k++) { // a ring of three on two bonds of one atom, where it can
        const int v = static_cast<int>(rng() % n);
        std::vector<int> around;
        for (const auto& [x, y] : bonds)
            if (x == v || y == v)
                around.push_back(x == v ? y : x);
        if (around.size() >= 2 && !has(around[0], around[1]))
            bonds.push_back({std::min(around[0], around[1]), std::max(around[0], around[1])});
    }
    return bonds;
}

// The bond graph, each vertex knowing its bond's atoms.
mcis::graph bond_graph(const std::vector<std::pair<int, int>>& bonds)
{
    mcis::graph g(static_cast<int>(bonds.size()));
    for (size_t i = 0; i < bonds.size(); i++) {
        g.bond_atoms.push_back(bonds[i].first);
        g.bond_atoms.push_back(bonds[i].second);
        for (size_t j = 0; j < i; j++) {
            const auto [a, b] = bonds[i];
            const auto [c, d] = bonds[j];
            if (a == c || a == d || b == c || b == d)
                g.add_edge(static_cast<int>(i), static_cast<int>(j));
        }
    }
    return g;
}

// Whether bond i of `bonds` lies on a cycle of the bonds `among` (its ends
// joined by the others): a search over atoms, written apart from the
// solver's forest.
bool on_cycle(const std::vector<std::pair<int, int>>& bonds, const std::vector<int>& among, int i)
{
    std::vector<int> reached{bonds[i].first};
    for (size_t k = 0; k < reached.size(); k++)
        for (int j : among) {
            if (j == i)
                continue;
            const auto [x, y] = bonds[j];
            const int other = x == reached[k] ? y : y == reached[k] ? x : -1;
            if (other >= 0 && std::find(reached.begin(), reached.end(), other) == reached.end())
                reached.push_back(other);
        }
    return std::find(reached.begin(), reached.end(), bonds[i].second) != reached.end();
}

std::vector<uint8_t> ring_bonds_of(const std::vector<std::pair<int, int>>& bonds)
{
    std::vector<int> all(bonds.size());
    for (size_t i = 0; i < bonds.size(); i++)
        all[i] = static_cast<int>(i);
    std::vector<uint8_t> ring(bonds.size());
    for (size_t i = 0; i < bonds.size(); i++)
        ring[i] = on_cycle(bonds, all, static_cast<int>(i)) ? 1 : 0;
    return ring;
}

// Whether the bonds `chosen` of A (a connected set) map into B's bonds by a
// mapping of atoms: a backtracking over A's atoms. With `keep_rings`, ring
// bonds map onto ring bonds and chain bonds onto chain bonds.
bool embeds(const std::vector<std::pair<int, int>>& a, const std::vector<int>& chosen,
            const std::vector<std::pair<int, int>>& b, int atoms_b, bool keep_rings = false,
            const std::function<bool(const std::vector<int>&)>& accept = nullptr)
{
    const std::vector<uint8_t> ring_a = keep_rings ? ring_bonds_of(a) : std::vector<uint8_t>{};
    const std::vector<uint8_t> ring_b = keep_rings ? ring_bonds_of(b) : std::vector<uint8_t>{};
    std::vector<int> atoms;
    for (int i : chosen)
        for (int x : {a[i].first, a[i].second})
            if (std::find(atoms.begin(), atoms.end(), x) == atoms.end())
                atoms.push_back(x);
    std::vector<std::vector<int>> bond_b(atoms_b, std::vector<int>(atoms_b, -1));
    for (size_t j = 0; j < b.size(); j++)
        bond_b[b[j].first][b[j].second] = bond_b[b[j].second][b[j].first] = static_cast<int>(j);
    std::vector<int> image(64, -1);
    std::vector<char> used(atoms_b, 0);
    std::function<bool(size_t)> go = [&](size_t k) {
        if (k == atoms.size())
            return !accept || accept(image);
        for (int w = 0; w < atoms_b; w++) {
            if (used[w])
                continue;
            bool ok = true;
            for (int i : chosen) {
                const auto [x, y] = a[i];
                const int other = x == atoms[k] ? y : y == atoms[k] ? x : -1;
                if (other < 0 || image[other] < 0)
                    continue;
                const int j = bond_b[w][image[other]];
                ok = ok && j >= 0 && (!keep_rings || ring_b[j] == ring_a[i]);
            }
            if (!ok)
                continue;
            image[atoms[k]] = w;
            used[w] = 1;
            if (go(k + 1))
                return true;
            used[w] = 0;
            image[atoms[k]] = -1;
        }
        return false;
    };
    return go(0);
}

// The most bonds of a connected common substructure, by trying every
// connected set of A's bonds. With `whole_rings`, rings are matched whole:
// ring bonds onto ring bonds, and every chosen ring bond on a cycle of the
// chosen bonds.
int brute_force_bonds(const std::vector<std::pair<int, int>>& a, const std::vector<std::pair<int, int>>& b, int atoms_b,
                      bool whole_rings = false,
                      const std::function<bool(const std::vector<int>&, const std::vector<int>&)>& accept = nullptr)
{
    const mcis::graph line = bond_graph(a);
    const std::vector<uint8_t> ring_a = ring_bonds_of(a);
    int best = 0;
    for (unsigned set = 1; set < (1u << a.size()); set++) {
        std::vector<int> chosen;
        for (size_t i = 0; i < a.size(); i++)
            if (set >> i & 1u)
                chosen.push_back(static_cast<int>(i));
        if (static_cast<int>(chosen.size()) <= best || !mapped_connected(line, chosen))
            continue;
        bool whole = true;
        for (int i : chosen)
            whole = whole && (!whole_rings || !ring_a[i] || on_cycle(a, chosen, i));
        const auto accept_image = [&](const std::vector<int>& image) { return !accept || accept(chosen, image); };
        if (whole && embeds(a, chosen, b, atoms_b, whole_rings, accept_image))
            best = static_cast<int>(chosen.size());
    }
    return best;
}

} // namespace

// Bond graphs cannot tell a ring of three from three bonds on one atom: with
// each bond's atoms known, the search keeps the shape of every triangle, in
// every phase, and finds the most bonds of a true common substructure.
TEST(Incumbents, BondGraphsKeepTheShapeOfEveryTriangle)
{
    std::mt19937 rng(50);
    int differs = 0; // pairs whose bond graphs alone allow a larger mapping
    // Cyclopropane against isobutane, and against a longer branched chain.
    const std::vector<std::pair<int, int>> fixed[][2] = {
        {{{0, 1}, {1, 2}, {0, 2}}, {{0, 1}, {0, 2}, {0, 3}}},
        {{{0, 1}, {1, 2}, {0, 2}, {2, 3}}, {{0, 1}, {0, 2}, {0, 3}, {3, 4}, {1, 5}}},
    };
    for (int k = 0; k < 32; k++) {
        const int na = 5 + k % 3, nb = 5 + k % 4;
        const auto a = k < 2 ? fixed[k][0] : random_bonds(na, rng);
        const auto b = k < 2 ? fixed[k][1] : random_bonds(nb, rng);
        const mcis::graph ga = bond_graph(a), gb = bond_graph(b);
        int atoms_b = 0;
        for (const auto& [x, y] : b)
            atoms_b = std::max(atoms_b, y + 1);
        const int optimum = brute_force_bonds(a, b, atoms_b);
        mcis::graph plain_a = ga, plain_b = gb;
        plain_a.bond_atoms.clear();
        plain_b.bond_atoms.clear();
        run_setup setup;
        setup.connected = true;
        differs += every_phase_finds(ga, gb, plain_a, plain_b, setup, optimum, k);
    }
    EXPECT_GE(differs, 1) << "no pair where the rule changes the answer (cyclopropane against isobutane should)";
    // The verifier names the fault: a ring of three onto three bonds on one atom.
    const mcis::graph ring = bond_graph({{0, 1}, {1, 2}, {0, 2}}), star = bond_graph({{0, 1}, {0, 2}, {0, 3}});
    EXPECT_EQ(mcis::check_mapping(ring, star, {{0, 0}, {1, 1}, {2, 2}}),
              "bonds 0, 1, 2 of g0 and 0, 1, 2 of g1: three bonds on one atom against a ring\n");
    EXPECT_EQ(mcis::check_mapping(ring, star, {{0, 0}, {1, 1}}), "");
}

namespace {

// A bond graph whose ring bonds are marked and labelled apart from chain bonds.
mcis::graph ring_bond_graph(const std::vector<std::pair<int, int>>& bonds)
{
    mcis::graph g = bond_graph(bonds);
    g.ring_bonds = ring_bonds_of(bonds);
    for (int v = 0; v < g.n; v++)
        g.set_vertex_label(v, g.ring_bonds[v]);
    return g;
}

// Random small molecules with rings: a tree, then a few bonds that close
// cycles of any length.
std::vector<std::pair<int, int>> random_ring_bonds(int n, std::mt19937& rng)
{
    std::vector<std::pair<int, int>> bonds;
    for (int v = 1; v < n; v++)
        bonds.push_back({static_cast<int>(rng() % v), v});
    for (int k = 0; k < 2; k++) {
        const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
        const std::pair<int, int> e{std::min(x, y), std::max(x, y)};
        if (x != y && std::find(bonds.begin(), bonds.end(), e) == bonds.end())
            bonds.push_back(e);
    }
    return bonds;
}

} // namespace

// Rings matched whole (RDKit's CompleteRingsOnly): a mapping may hold a ring
// bond only on a cycle of its own bonds. That is no rule of branching (a cut
// ring may grow whole), so only the best is held to it: in every phase the
// answer is the brute force's, and never a ring cut open.
TEST(Incumbents, BondGraphsMatchRingsWhole)
{
    std::mt19937 rng(51);
    int cut = 0; // pairs where rings cut open would give more bonds
    const std::vector<std::pair<int, int>> fixed[][2] = {
        // Cyclohexane against cyclopentane: no bond at all.
        {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4}}},
        // Two fused rings of four against a ring of six: the outer ring.
        {{{0, 1}, {1, 2}, {2, 3}, {0, 3}, {2, 4}, {4, 5}, {3, 5}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}},
        // Methylcyclopentane against a chain: the chain bond and no ring bond.
        {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4}, {0, 5}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    };
    const int expected_fixed[] = {0, 6, 1};
    for (int k = 0; k < 27; k++) {
        const int na = 5 + k % 3, nb = 5 + k % 4;
        const auto a = k < 3 ? fixed[k][0] : random_ring_bonds(na, rng);
        const auto b = k < 3 ? fixed[k][1] : random_ring_bonds(nb, rng);
        const mcis::graph ga = ring_bond_graph(a), gb = ring_bond_graph(b);
        int atoms_b = 0;
        for (const auto& [x, y] : b)
            atoms_b = std::max(atoms_b, y + 1);
        const int optimum = brute_force_bonds(a, b, atoms_b, true);
        if (k < 3) {
            ASSERT_EQ(optimum, expected_fixed[k]) << "the brute force itself, pair " << k;
        }
        mcis::graph open_a = ga, open_b = gb;
        open_a.ring_bonds.clear();
        open_b.ring_bonds.clear();
        run_setup setup;
        setup.connected = true;
        setup.rules.labels = mcis::label_kind::vertex;
        cut += every_phase_finds(ga, gb, open_a, open_b, setup, optimum, k);
    }
    EXPECT_GE(cut, 3) << "too few pairs where the rule changes the answer";
    // The verifier names a ring cut open.
    const auto hexane_ring = fixed[0][0];
    const mcis::graph g = ring_bond_graph(hexane_ring);
    EXPECT_EQ(mcis::check_mapping(g, g, {{0, 0}, {1, 1}}),
              "ring bond 0 of g0 is mapped on no cycle of the mapped bonds: rings are matched whole\n");
    EXPECT_EQ(mcis::check_mapping(g, g, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}), "");
}

namespace {

// The tests' own reading of handedness: the positions around a centre go
// to positions around its image (to[k], -1 where unmapped); with three or
// more mapped the last pair of positions is forced, and the handedness is
// kept when the permutation, even by its cycles, agrees with the flags.
bool turns_alike(std::array<int, 4> to, bool clockwise0, bool clockwise1)
{
    int mapped = 0, sum = 0;
    for (int t : to)
        if (t >= 0) {
            mapped++;
            sum += t;
        }
    if (mapped < 3)
        return true;
    for (int& t : to)
        if (t < 0)
            t = 6 - sum; // 0 + 1 + 2 + 3
    int cycles = 0;
    std::array<bool, 4> seen{};
    for (int k = 0; k < 4; k++) {
        if (seen[k])
            continue;
        cycles++;
        for (int x = k; !seen[x]; x = to[x])
            seen[x] = true;
    }
    return ((4 - cycles) % 2 == 0) == (clockwise0 == clockwise1);
}

// Random centres at the vertices (or atoms) with three or four neighbours
// (`around_of` lists them), their order shuffled, a missing fourth put
// anywhere, either handedness.
std::vector<mcis::stereo_centre> random_centres(int count, const std::function<std::vector<int>(int)>& around_of,
                                                std::mt19937& rng)
{
    std::vector<mcis::stereo_centre> centres;
    for (int c = 0; c < count; c++) {
        std::vector<int> around = around_of(c);
        if (around.size() < 3 || around.size() > 4 || rng() % 4 == 0)
            continue;
        if (around.size() == 3)
            around.insert(around.begin() + rng() % 4, -1);
        std::shuffle(around.begin(), around.end(), rng);
        mcis::stereo_centre s;
        s.centre = c;
        std::copy(around.begin(), around.end(), s.around.begin());
        s.clockwise = rng() % 2 == 1;
        centres.push_back(s);
    }
    return centres;
}

const mcis::stereo_centre* centre_at(const std::vector<mcis::stereo_centre>& centres, int id)
{
    for (const mcis::stereo_centre& c : centres)
        if (c.centre == id)
            return &c;
    return nullptr;
}

// Whether every centre of A mapped onto a centre of B turns alike;
// image_of(x) gives the partner of A's neighbour entry x (a vertex or a
// bond), or -1.
bool centres_alike(const std::vector<mcis::stereo_centre>& ca, const std::vector<mcis::stereo_centre>& cb,
                   const std::function<int(int)>& centre_image, const std::function<int(int)>& image_of)
{
    for (const mcis::stereo_centre& c : ca) {
        const int at = centre_image(c.centre);
        const mcis::stereo_centre* d = at < 0 ? nullptr : centre_at(cb, at);
        if (!d)
            continue;
        std::array<int, 4> to{-1, -1, -1, -1};
        for (int k = 0; k < 4; k++) {
            const int y = c.around[k] < 0 ? -1 : image_of(c.around[k]);
            for (int j = 0; j < 4 && y >= 0; j++)
                if (d->around[j] == y)
                    to[k] = j;
        }
        if (!turns_alike(to, c.clockwise, d->clockwise))
            return false;
    }
    return true;
}

} // namespace

// Matched chirality: a centre mapped onto a centre keeps its handedness
// once three of its neighbours are mapped. The rule prunes as the search
// branches, so every phase must keep it and still find the brute force's
// best, on atom graphs (connected, labelled) and on bond graphs.
TEST(Incumbents, StereocentresKeepTheirHandednessInEveryPhase)
{
    std::mt19937 rng(53);
    int turned = 0; // pairs where handedness changes the answer
    for (int k = 0; k < 24; k++) {
        const bool bonds = k % 2 == 1;
        mcis::graph ga, gb;
        int optimum = 0;
        run_setup setup;
        setup.connected = true;
        if (!bonds) {
            // Trees with a few more edges: centres of degree 3 and 4.
            const rule_case c{"labelled, connected", {mcis::label_kind::vertex, 0, false}, true, false, 2};
            auto tree = [&](int n) {
                mcis::graph g(n);
                for (int v = 1; v < n; v++)
                    g.add_edge(v, static_cast<int>(rng() % v));
                for (int e = 0; e < 2; e++) {
                    const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
                    if (x != y)
                        g.add_edge(x, y);
                }
                for (int v = 0; v < n; v++)
                    g.set_vertex_label(v, rng() % 4 == 0 ? 1 : 0);
                g.stereo_centres = random_centres(
                    n,
                    [&g](int v) {
                        std::vector<int> around;
                        for (int u = 0; u < g.n; u++)
                            if (g.adjacent(v, u))
                                around.push_back(u);
                        return around;
                    },
                    rng);
                return g;
            };
            ga = tree(7 + k % 2);
            gb = tree(7 + k % 3);
            if (k % 4 == 0) {
                // A's mirror images: A renumbered, some centres turned.
                std::vector<int> to(ga.n);
                std::iota(to.begin(), to.end(), 0);
                std::shuffle(to.begin(), to.end(), rng);
                gb = mcis::graph(ga.n);
                for (int v = 0; v < ga.n; v++) {
                    gb.set_vertex_label(to[v], ga.vertex_label(v));
                    for (int u = v + 1; u < ga.n; u++)
                        if (ga.adjacent(v, u))
                            gb.add_edge(to[v], to[u]);
                }
                gb.stereo_centres = ga.stereo_centres;
                for (mcis::stereo_centre& c : gb.stereo_centres) {
                    c.centre = to[c.centre];
                    for (int32_t& u : c.around)
                        u = u < 0 ? u : to[u];
                    c.clockwise = c.clockwise != (rng() % 2 == 0);
                }
            }
            optimum = brute_force(ga, gb, c, [&](const std::vector<int>& image) {
                return centres_alike(
                    ga.stereo_centres, gb.stereo_centres, [&](int v) { return image[v]; },
                    [&](int u) { return image[u]; });
            });
            setup.rules = c.rules;
        } else {
            const auto a = random_bonds(5 + k % 3, rng);
            auto b = random_bonds(5 + k % 4, rng);
            const bool mirror = k % 4 == 1;
            std::vector<int> to_atom, to_bond(a.size());
            int atoms_a = 0, atoms_b = 0;
            for (const auto& [x, y] : a)
                atoms_a = std::max(atoms_a, y + 1);
            if (mirror) {
                // A's mirror images: atoms and bonds renumbered, some centres turned.
                to_atom.resize(atoms_a);
                std::iota(to_atom.begin(), to_atom.end(), 0);
                std::shuffle(to_atom.begin(), to_atom.end(), rng);
                std::iota(to_bond.begin(), to_bond.end(), 0);
                std::shuffle(to_bond.begin(), to_bond.end(), rng);
                b.assign(a.size(), {});
                for (size_t i = 0; i < a.size(); i++) {
                    const int x = to_atom[a[i].first], y = to_atom[a[i].second];
                    b[to_bond[i]] = {std::min(x, y), std::max(x, y)};
                }
            }
            for (const auto& [x, y] : b)
                atoms_b = std::max(atoms_b, y + 1);
            ga = bond_graph(a);
            gb = bond_graph(b);
            auto bonds_at = [](const std::vector<std::pair<int, int>>& m) {
                return [&m](int atom) {
                    std::vector<int> around;
                    for (size_t i = 0; i < m.size(); i++)
                        if (m[i].first == atom || m[i].second == atom)
                            around.push_back(static_cast<int>(i));
                    return around;
                };
            };
            ga.stereo_centres = random_centres(atoms_a, bonds_at(a), rng);
            gb.stereo_centres = random_centres(atoms_b, bonds_at(b), rng);
            if (mirror) {
                gb.stereo_centres = ga.stereo_centres;
                for (mcis::stereo_centre& c : gb.stereo_centres) {
                    c.centre = to_atom[c.centre];
                    for (int32_t& u : c.around)
                        u = u < 0 ? u : to_bond[u];
                    c.clockwise = c.clockwise != (rng() % 2 == 0);
                }
            }
            std::vector<std::vector<int>> bond_b(atoms_b, std::vector<int>(atoms_b, -1));
            for (size_t j = 0; j < b.size(); j++)
                bond_b[b[j].first][b[j].second] = bond_b[b[j].second][b[j].first] = static_cast<int>(j);
            optimum = brute_force_bonds(
                a, b, atoms_b, false, [&](const std::vector<int>& chosen, const std::vector<int>& image) {
                    return centres_alike(
                        ga.stereo_centres, gb.stereo_centres, [&](int atom) { return image[atom]; },
                        [&](int bond) {
                            if (std::find(chosen.begin(), chosen.end(), bond) == chosen.end())
                                return -1;
                            return bond_b[image[a[bond].first]][image[a[bond].second]];
                        });
                });
        }
        mcis::graph plain_a = ga, plain_b = gb;
        plain_a.stereo_centres.clear();
        plain_b.stereo_centres.clear();
        turned += every_phase_finds(ga, gb, plain_a, plain_b, setup, optimum, k);
    }
    EXPECT_GE(turned, 4) << "too few pairs where handedness changes the answer";
    // The verifier names a centre mapped onto its mirror image, and takes
    // a mapping of two neighbours, which fixes no handedness.
    mcis::graph left(4);
    for (int u = 1; u < 4; u++)
        left.add_edge(0, u);
    left.stereo_centres = {{0, {1, 2, 3, -1}, false}};
    mcis::graph right = left;
    right.stereo_centres[0].clockwise = true;
    EXPECT_EQ(mcis::check_mapping(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}),
              "stereocentre 0 of g0 maps onto 0 of g1 with the other handedness\n");
    EXPECT_EQ(mcis::check_mapping(left, right, {{0, 0}, {1, 1}, {2, 3}, {3, 2}}), "");
    EXPECT_EQ(mcis::check_mapping(left, right, {{0, 0}, {1, 1}, {2, 2}}), "");
}
