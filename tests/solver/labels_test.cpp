// Labels and directions against the tests' own reference (maximum clique on
// the compatibility graph, whose pairs and edges respect labels and
// directions) and brute force; the file formats against each other.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "mcis/handoff.h"
#include "mcis/mcis.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A graph of the tests' own with arcs, loops and labels.
struct lgraph {
    // Number of vertices; the other members are sized to it once, in the constructor, and code
    // that walks a graph runs its loops to n.
    int n = 0;
    std::vector<int> vlabel;
    // The diagonal stays at -1 because self-loops live in loop, so code that walks a row must
    // treat u == v on its own.
    std::vector<std::vector<int>> arc; // -1: no arc v->u, else its label
    std::vector<int> loop;             // -1: no loop, else its label

    // Starts with label 0 on every vertex and neither arcs nor loops, so a generator writes just
    // what it draws.
    explicit lgraph(int vertices)
        : n(vertices), vlabel(vertices, 0), arc(vertices, std::vector<int>(vertices, -1)), loop(vertices, -1)
    {
    }
};

// One setting of the matching rules, read by the references here and copied into the library's
// options by the tests. The name goes only into failure messages.
struct rules_case {
    mcis::label_kind labels;
    bool directed;
    const char* name;
};

// The kind both counts as vertex labels here and as edge labels in edge_on, so neither reference
// needs a case of its own for it.
bool vertex_on(mcis::label_kind k)
{
    return k == mcis::label_kind::vertex || k == mcis::label_kind::both;
}
bool edge_on(mcis::label_kind k)
{
    return k == mcis::label_kind::edge || k == mcis::label_kind::both;
}

// Random labelled graph; undirected graphs give both arcs of an edge one label.
lgraph random_lgraph(int n, double density, int labels, bool directed, std::mt19937& rng)
{
    // The order of the draws is part of the test data: one more or one fewer draw from rng changes
    // this graph and all graphs drawn after it.
    lgraph g(n);
    std::bernoulli_distribution edge(density), coin(0.5), loop(0.1);
    // Labels run from 0 to labels - 1, so labels must be at least 1; with 1, every label is 0.
    std::uniform_int_distribution<int> label(0, labels - 1);
    for (int v = 0; v < n; v++) {
        g.vlabel[v] = label(rng);
        if (loop(rng))
            g.loop[v] = label(rng);
        // Visits each unordered pair once, so density is the chance that a pair is related at all,
        // not the chance of a single arc.
        for (int u = v + 1; u < n; u++) {
            if (!edge(rng))
                continue;
            const int l = label(rng);
            if (!directed) {
                g.arc[v][u] = g.arc[u][v] = l;
            } else {
                // Way 0 gives v->u alone, 1 gives u->v alone and 2 gives both. For 2 the arc back
                // draws its own label, so a pair may hold, say, 5 one way and 17 the other.
                const int way = static_cast<int>(rng() % 3); // v->u, u->v, or both
                if (way != 1)
                    g.arc[v][u] = l;
                if (way != 0)
                    g.arc[u][v] = way == 2 ? label(rng) : l;
            }
        }
    }
    return g;
}

// Builds the library's graph from the raw arcs. A loop becomes an arc from v to itself, and both
// arcs of an undirected edge are added, each with its label.
mcis::graph to_library(const lgraph& g)
{
    mcis::graph r(g.n);
    for (int v = 0; v < g.n; v++) {
        r.set_vertex_label(v, static_cast<uint32_t>(g.vlabel[v]));
        if (g.loop[v] >= 0)
            r.add_arc(v, v, static_cast<uint32_t>(g.loop[v]));
        for (int u = 0; u < g.n; u++)
            if (u != v && g.arc[v][u] >= 0)
                r.add_arc(v, u, static_cast<uint32_t>(g.arc[v][u]));
    }
    return r;
}

// Relation of v to u as the rules see it, built from the raw arcs.
std::pair<int, int> rel(const lgraph& g, int v, int u, const rules_case& rc, int mod)
{
    // Maps an absent arc to -1, a present one to 0 when edge labels are off, and otherwise to its
    // label modulo mod. With mod 2, labels 3 and 5 both give 1 and so match, while an absent arc
    // still differs from any label.
    auto lab = [&](int l) { return l < 0 ? -1 : edge_on(rc.labels) ? l % mod : 0; };
    // The pair is (out, in), so v->u and u->v stay apart: with edge labels off, a lone arc v->u
    // gives {0, -1} and a lone arc u->v gives {-1, 0}.
    if (rc.directed)
        return {lab(g.arc[v][u]), lab(g.arc[u][v])};
    // Undirected, an arc either way is the edge. When both exist the label of v->u is taken, which
    // relies on the two arcs having one label wherever edge labels count. The -2 only fills the
    // second place, and is equal on both sides of a comparison.
    const int l = g.arc[v][u] >= 0 ? g.arc[v][u] : g.arc[u][v];
    return {lab(l), -2};
}

// Decides whether v may map to w before any other pair is looked at: the vertex labels must agree
// modulo mod where they count, and so must the loops.
bool compatible(const lgraph& a, int v, const lgraph& b, int w, const rules_case& rc, int mod)
{
    if (vertex_on(rc.labels) && a.vlabel[v] % mod != b.vlabel[w] % mod)
        return false;
    // A vertex with a loop matches only a vertex with a loop, under every rule set, even when no
    // labels are compared.
    if ((a.loop[v] >= 0) != (b.loop[w] >= 0))
        return false;
    // Past the check above, both vertices have a loop or neither has, so testing a's loop is
    // enough before both loop labels are read.
    return !(a.loop[v] >= 0 && edge_on(rc.labels) && a.loop[v] % mod != b.loop[w] % mod);
}

// Maximum clique of the compatibility graph, by plain branch and bound.
int reference(const lgraph& a, const lgraph& b, const rules_case& rc, int mod)
{
    // Each node is one allowed assignment v -> w. A set of nodes that agree pairwise is a common
    // induced subgraph, so the largest clique has the size of the answer.
    std::vector<std::pair<int, int>> nodes;
    for (int v = 0; v < a.n; v++)
        for (int w = 0; w < b.n; w++)
            if (compatible(a, v, b, w, rc, mod))
                nodes.push_back({v, w});
    const int m = static_cast<int>(nodes.size());
    std::vector<std::vector<char>> adj(m, std::vector<char>(m, 0));
    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++) {
            auto [v, w] = nodes[i];
            auto [x, y] = nodes[j];
            // The inequalities keep the mapping one-to-one and also clear the diagonal. Comparing
            // whole relations makes the subgraph induced: a pair without an arc must map to a pair
            // without one, since -1 equals only -1.
            adj[i][j] = v != x && w != y && rel(a, v, x, rc, mod) == rel(b, w, y, rc, mod);
        }
    int best = 0;
    // cand holds the nodes adjacent to everything chosen so far, and size is the number chosen.
    // The call empties cand as it goes, so each level hands down a fresh vector.
    std::function<void(std::vector<int>&, int)> grow = [&](std::vector<int>& cand, int size) {
        best = std::max(best, size);
        while (!cand.empty()) {
            // Even taking every remaining candidate could not beat best. With size 2, two
            // candidates left and best 4, the branch ends; the test is repeated in each round
            // because cand shrinks.
            if (size + static_cast<int>(cand.size()) <= best)
                return;
            const int i = cand.back();
            // Node i leaves cand for good, so the cliques that contain it are searched here and
            // later rounds search only those without it.
            cand.pop_back();
            std::vector<int> next;
            for (int j : cand)
                if (adj[i][j])
                    next.push_back(j);
            grow(next, size + 1);
        }
    };
    std::vector<int> all(m);
    for (int i = 0; i < m; i++)
        all[i] = i;
    grow(all, 0);
    return best;
}

// Brute force over a's vertex subsets, for connected mode (weak connectivity).
int connected_reference(const lgraph& a, const lgraph& b, const rules_case& rc, int mod)
{
    int best = 0;
    // The partial mapping as pairs (vertex of a, vertex of b); used marks the vertices of b
    // already taken. place adds to both and takes back from both.
    std::vector<std::pair<int, int>> m;
    std::vector<char> used(b.n, 0);
    // Walks the mapped vertices from the first pair and checks that it reaches all of them. Only
    // a's arcs are read: place keeps the relations equal, so the image in b is connected exactly
    // when this side is. The empty mapping counts as connected.
    auto connected = [&] {
        if (m.empty())
            return true;
        std::vector<char> seen(m.size(), 0);
        std::vector<size_t> todo{0};
        seen[0] = 1;
        size_t reached = 0;
        while (!todo.empty()) {
            size_t i = todo.back();
            todo.pop_back();
            reached++;
            for (size_t j = 0; j < m.size(); j++)
                if (!seen[j] && (a.arc[m[i].first][m[j].first] >= 0 || a.arc[m[j].first][m[i].first] >= 0)) {
                    seen[j] = 1;
                    todo.push_back(j);
                }
        }
        return reached == m.size();
    };
    // Decides the vertices of a in order: first leave v out, then try each free vertex of b for
    // it. With no bound to cut the search, the time grows exponentially, which is why callers use
    // it for at most 9 vertices in a.
    std::function<void(int)> place = [&](int v) {
        if (v == a.n) {
            // Connectivity is tested only on finished mappings, because a later vertex can join
            // parts that are still separate: on the path 0-2-1, the choice {0, 1} is disconnected
            // until 2 is added.
            if (connected())
                best = std::max(best, static_cast<int>(m.size()));
            return;
        }
        place(v + 1);
        for (int w = 0; w < b.n; w++) {
            if (used[w] || !compatible(a, v, b, w, rc, mod))
                continue;
            bool ok = true;
            // The pairs already in m agree with each other, so only the relations of the new pair
            // to them need a check.
            for (auto [x, y] : m)
                ok = ok && rel(a, v, x, rc, mod) == rel(b, w, y, rc, mod);
            if (!ok)
                continue;
            used[w] = 1;
            m.push_back({v, w});
            place(v + 1);
            // Undoes the two steps before the next w is tried; a mark left in used would hide that
            // vertex from the rest of the search.
            m.pop_back();
            used[w] = 0;
        }
    };
    place(0);
    return best;
}

// The plain case, without labels or directions, is not in this list; the tests on one label value
// and on the file formats cover it.
const rules_case all_rules[] = {
    {mcis::label_kind::vertex, false, "vertex"},     {mcis::label_kind::edge, false, "edge"},
    {mcis::label_kind::both, false, "both"},         {mcis::label_kind::none, true, "directed"},
    {mcis::label_kind::both, true, "directed+both"},
};

TEST(Labels, SizesMatchTheReference)
{
    std::mt19937 rng(2027);
    mcis::solver s(mcis::device::cpu, 4);
    int k = 0;
    for (const rules_case& rc : all_rules)
        for (int labels : {1, 2, 3, 8, 40})
            for (int rep = 0; rep < 2; rep++, k++) {
                // Both sizes lie between 7 and 13, small enough for the clique reference to solve
                // each case exactly.
                const int na = 7 + static_cast<int>(rng() % 7), nb = 7 + static_cast<int>(rng() % 7);
                lgraph a = random_lgraph(na, 0.4, labels, rc.directed, rng);
                lgraph b = random_lgraph(nb, 0.4, labels, rc.directed, rng);
                // Modulo 2 halves the label counts of the larger sets.
                const int mod = labels >= 8 && rep == 1 ? 2 : 1 << 30;
                mcis::options o;
                o.rules.labels = rc.labels;
                o.rules.directed = rc.directed;
                // The library gets 0 where the reference gets 1 << 30. That modulus is above every
                // label drawn here, so it leaves the labels as they are, and both sides compare
                // full labels.
                o.rules.label_mod = mod == 2 ? 2 : 0;
                const std::string what =
                    std::string(rc.name) + " labels " + std::to_string(labels) + " case " + std::to_string(k);
                mcis::result r = s.solve(to_library(a), to_library(b), o);
                EXPECT_TRUE(r.complete && r.valid) << what << " " << r.fault;
                EXPECT_EQ(r.size, reference(a, b, rc, mod)) << what;
                // Connected mode is checked only on small graphs, since the brute force has up to
                // nb + 1 choices for each vertex of a.
                if (na <= 9) {
                    o.connected = true;
                    mcis::result c = s.solve(to_library(a), to_library(b), o);
                    EXPECT_TRUE(c.valid) << what << " " << c.fault;
                    EXPECT_EQ(c.size, connected_reference(a, b, rc, mod)) << what << " connected";
                }
            }
}

// Labelled and directed pairs are held as masks with a plane per relation
// code, and the count filter and the edge count read their "related at all"
// plane: the sizes stay the reference's, and with the optimum preset the
// filter cuts branches.
TEST(Labels, CountFilterOnMultiwayPairsKeepsTheSizesAndCuts)
{
    std::mt19937 rng(77);
    mcis::solver s(mcis::device::cpu, 1);
    const rules_case multiway[] = {{mcis::label_kind::none, true, "directed"},
                                   {mcis::label_kind::edge, false, "edge labels"},
                                   {mcis::label_kind::both, true, "both, directed"}};
    // Branches summed over all twelve pairs. The test compares the sums, so a single pair on which
    // the filter cuts nothing does not fail it.
    unsigned long long with_filter = 0, without_filter = 0;
    for (const rules_case& rc : multiway)
        for (double p : {0.3, 0.5})
            for (int rep = 0; rep < 2; rep++) {
                // The second pair of each density has one of another, where
                // the edge count (also on) cuts too.
                lgraph a = random_lgraph(13, p, 2, rc.directed, rng),
                       b = random_lgraph(14, rep == 0 ? p : 1.6 * p, 2, rc.directed, rng);
                // Serves twice: as the size to check in the normal solve, and as the preset size
                // for the two counting runs.
                const int expected = reference(a, b, rc, 1 << 30);
                mcis::options on;
                on.rules.labels = rc.labels;
                on.rules.directed = rc.directed;
                const std::string what = std::string(rc.name) + " p " + std::to_string(p);
                const mcis::result r = s.solve(to_library(a), to_library(b), on);
                EXPECT_TRUE(r.complete && r.valid) << what << " " << r.fault;
                EXPECT_EQ(r.size, expected) << what;
                // Copied from on, so the two settings differ in the count filter alone. on never
                // sets the filter itself, so the comparison relies on its being on by default.
                mcis::options off = on;
                off.measures.count_filter = false;
                // Switched off on both sides, so that no greedy start has a part in the branch
                // counts compared below.
                on.measures.greedy_start = off.measures.greedy_start = false;
                mcis::handoff preset;
                preset.known_size = expected;
                with_filter += s.solve(to_library(a), to_library(b), on, preset).stats.branches;
                without_filter += s.solve(to_library(a), to_library(b), off, preset).stats.branches;
            }
    // A sum of zero would pass the comparison below without showing that the filter was at work in
    // any search.
    EXPECT_GT(with_filter, 0u);
    EXPECT_LT(with_filter, without_filter)
        << with_filter << " branches with the filter, " << without_filter << " without";
}

// A graph with a cyclic symmetry: `copies` copies of k vertices, vertex i of
// copy c at i * copies + c. Labels, loops and arcs are drawn per vertex class
// and per shift s, and repeat in every copy: an arc (i, c) -> (j, c + s) for
// every c, so turning the copies by one is an automorphism that keeps labels
// and directions. With own_labels, each vertex draws its own label and loop
// instead: the arcs keep the symmetry and the labels break it.
lgraph random_lift(int k, int copies, double density, int labels, bool directed, std::mt19937& rng,
                   bool own_labels = false)
{
    lgraph g(k * copies);
    std::bernoulli_distribution edge(density), loop(0.2);
    std::uniform_int_distribution<int> label(0, labels - 1);
    // Wraps the copy number, so callers may pass c + s. With 3 copies, id(2, 1) is 7 and id(2, 1 +
    // 2) is 6, which is copy 0 of the same class.
    auto id = [&](int i, int c) { return i * copies + (c % copies); };
    for (int i = 0; i < k; i++) {
        // Drawn once per class and reused for each copy. The draws happen even with own_labels,
        // where the inner loop then draws again for each vertex.
        const int vl = label(rng), ll = loop(rng) ? label(rng) : -1;
        for (int c = 0; c < copies; c++) {
            g.vlabel[id(i, c)] = own_labels ? label(rng) : vl;
            g.loop[id(i, c)] = own_labels ? (loop(rng) ? label(rng) : -1) : ll;
        }
    }
    // Directed, the class pairs (i, j) and (j, i) each get draws of their own. Undirected, only j
    // >= i is visited and the inner loop writes both arcs. With 4 copies, a class to itself uses
    // shifts 1 and 2, as shift 3 is shift 1 read backwards.
    for (int i = 0; i < k; i++)
        for (int j = directed ? 0 : i; j < k; j++)
            for (int s = 0; s < copies; s++) {
                // Undirected, the shifts s and -s of a class to itself are one edge set.
                if ((i == j && s == 0) || (!directed && i == j && 2 * s > copies) || !edge(rng))
                    continue;
                // One label for the whole orbit; a draw inside the loop over c would break the
                // symmetry under turning the copies.
                const int l = label(rng);
                for (int c = 0; c < copies; c++) {
                    g.arc[id(i, c)][id(j, c + s)] = l;
                    if (!directed)
                        g.arc[id(j, c + s)][id(i, c)] = l;
                }
            }
    return g;
}

// Pairs with automorphisms, where the search skips branches by symmetry:
// the sizes must be the references', with labels and directions, connected
// or not, and with the pruning off.
TEST(Labels, SymmetricPairsMatchTheReference)
{
    std::mt19937 rng(4242);
    mcis::solver s(mcis::device::cpu, 3);
    int k = 0;
    for (const rules_case& rc : all_rules)
        for (int labels : {1, 2, 3})
            for (int rep = 0; rep < 3; rep++, k++) {
                // a has 2, 3 or 4 copies, which with its 4, 4 or 3 classes makes 8, 12 or 12
                // vertices. b has 8, 12 or 16, and for rep 1 its vertices draw their own labels,
                // so there the arcs are symmetric but the labels need not be.
                const int copies_a = 2 + rep, copies_b = 2 + static_cast<int>(rng() % 3);
                lgraph a = random_lift(rep == 2 ? 3 : 4, copies_a, 0.4, labels, rc.directed, rng);
                lgraph b = random_lift(4, copies_b, 0.4, labels, rc.directed, rng, rep == 1);
                const std::string what =
                    std::string(rc.name) + " labels " + std::to_string(labels) + " case " + std::to_string(k);
                const int expected = reference(a, b, rc, 1 << 30);
                // The -1 marks an optimum that was not computed. Only rep 0, with 8 vertices in a,
                // is small enough for the brute force.
                const int expected_connected = a.n <= 9 ? connected_reference(a, b, rc, 1 << 30) : -1;
                for (bool symmetry : {true, false}) {
                    // Made afresh in each round, because connected is switched on further down and
                    // must not carry over to the next symmetry setting.
                    mcis::options o;
                    o.rules.labels = rc.labels;
                    o.rules.directed = rc.directed;
                    o.measures.symmetry = symmetry;
                    mcis::result r = s.solve(to_library(a), to_library(b), o);
                    EXPECT_TRUE(r.complete && r.valid) << what << " " << r.fault;
                    EXPECT_EQ(r.size, expected) << what << " symmetry " << symmetry;
                    if (expected_connected < 0)
                        continue;
                    o.connected = true;
                    mcis::result c = s.solve(to_library(a), to_library(b), o);
                    EXPECT_TRUE(c.valid) << what << " " << c.fault;
                    EXPECT_EQ(c.size, expected_connected) << what << " connected, symmetry " << symmetry;
                }
            }
}

// Arcs with a symmetry that the vertex labels break (a case that random
// lifts once found): pruning by automorphisms that ignore the labels finds
// only 2 of the connected optimum. The lines are "vertex: label, loop label
// (-1 none), neighbour/arc label ...".
lgraph parse_lgraph(const std::vector<std::string>& lines)
{
    // One line per vertex, the line's index being its id. "1 2 1/1 6/0" is label 1, loop label 2,
    // an arc to 1 with label 1 and an arc to 6 with label 0. Arcs are stored one way only, so an
    // undirected edge must appear in the lines of both ends.
    lgraph g(static_cast<int>(lines.size()));
    for (int v = 0; v < g.n; v++) {
        std::istringstream in(lines[v]);
        in >> g.vlabel[v] >> g.loop[v];
        std::string arc;
        while (in >> arc) {
            const size_t slash = arc.find('/');
            g.arc[v][std::stoi(arc.substr(0, slash))] = std::stoi(arc.substr(slash + 1));
        }
    }
    return g;
}

TEST(Labels, SymmetryKeepsTheLabelsOfEveryVertex)
{
    // Swapping 0 with 1, 2 with 3 and 6 with 7 keeps all arcs and their labels here, but vertex 0
    // has label 1 and a loop while vertex 1 has label 0 and none. Treating the two as
    // interchangeable would drop mappings that count.
    const lgraph a = parse_lgraph({"1 2 1/1 6/0", "0 -1 0/1 7/0", "0 1 6/2", "2 -1 7/2", "2 -1 5/2", "2 -1 4/2",
                                   "1 -1 0/0 2/2 7/1", "2 -1 1/0 3/2 6/1"});
    const lgraph b =
        parse_lgraph({"0 -1 2/1 4/2 5/1", "0 -1 3/1 4/1 5/2", "2 -1 0/1 3/0 5/0 6/2 7/1", "2 -1 1/1 2/0 4/0 6/1 7/2",
                      "2 -1 0/2 1/1 3/0 7/2", "0 -1 0/1 1/2 2/0 6/2", "1 -1 2/2 3/1 5/2", "1 -1 2/1 3/2 4/2"});
    const rules_case both{mcis::label_kind::both, false, "both"};
    mcis::options o;
    o.rules.labels = both.labels;
    mcis::solver s(mcis::device::cpu, 3);
    EXPECT_EQ(s.solve(to_library(a), to_library(b), o).size, reference(a, b, both, 1 << 30));
    o.connected = true;
    const mcis::result c = s.solve(to_library(a), to_library(b), o);
    EXPECT_TRUE(c.valid) << c.fault;
    EXPECT_EQ(c.size, connected_reference(a, b, both, 1 << 30));
}

// With one label value, labels change nothing: the answer is the unlabelled one.
TEST(Labels, OneLabelValueEqualsTheUnlabelledAnswer)
{
    std::mt19937 rng(11);
    mcis::solver s(mcis::device::cpu, 2);
    for (int k = 0; k < 6; k++) {
        lgraph a = random_lgraph(12, 0.3, 1, false, rng), b = random_lgraph(11, 0.3, 1, false, rng);
        const mcis::graph ga = to_library(a), gb = to_library(b);
        // The yardstick is the library's own answer under default rules, not a reference: with all
        // labels 0, each label comparison is 0 against 0 and must exclude nothing.
        const int plain = s.solve(ga, gb).size;
        for (mcis::label_kind kind : {mcis::label_kind::vertex, mcis::label_kind::edge, mcis::label_kind::both}) {
            mcis::options o;
            o.rules.labels = kind;
            EXPECT_EQ(s.solve(ga, gb, o).size, plain) << k;
        }
    }
}

// Many labels shrink the answer, and the verifier holds the mapping to them.
TEST(Labels, VerifierChecksLabelsAndDirections)
{
    // One arc in each graph, pointing opposite ways, so the identity mapping breaks the direction
    // and the swapped mapping keeps it. An empty string from the verifier means that the mapping
    // holds.
    mcis::graph a(2), b(2);
    a.add_arc(0, 1, 5);
    b.add_arc(1, 0, 5);
    mcis::match_rules directed;
    directed.directed = true;
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 0}, {1, 1}}, directed), "g0(0-1) is different than g1(0-1)\n");
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 1}, {1, 0}}, directed), "");
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 0}, {1, 1}}), "") << "undirected, an arc either way is an edge";
    mcis::match_rules edges;
    edges.labels = mcis::label_kind::edge;
    // Overwrites the label of arc 1->0 in place; the matrix is row by row, so the arc v->u sits at
    // v * n + u, here index 2. The swapped mapping then compares label 5 with 6.
    b.arc_labels[1 * 2 + 0] = 6;
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 1}, {1, 0}}, edges), "g0(0-1) is different than g1(1-0)\n");
    // Modulo 1 every label becomes 0, so the 5 and the 6 agree again.
    edges.label_mod = 1;
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 1}, {1, 0}}, edges), "");
    mcis::match_rules vertices;
    vertices.labels = mcis::label_kind::vertex;
    // Only vertex 0 of a gets a label other than the default, so mapping 0 fails while mapping 1
    // to 1 still passes. Both checks use a single pair, so no arc takes part.
    a.set_vertex_label(0, 3);
    EXPECT_EQ(mcis::check_mapping(a, b, {{0, 1}}, vertices), "g0:0 and g1:1 have different labels\n");
    EXPECT_EQ(mcis::check_mapping(a, b, {{1, 1}}, vertices), "");
}

TEST(Labels, UndirectedEdgeLabelsNeedOneLabelPerEdge)
{
    mcis::graph g(3);
    g.add_arc(0, 2, 4);
    g.add_arc(2, 0, 9);
    mcis::options o;
    o.rules.labels = mcis::label_kind::edge;
    try {
        mcis::solve(g, g, o, mcis::device::cpu, 1);
        // Reached only if solve returns normally; without it, a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no error";
    } catch (const mcis::input_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the edge 0-2 is stored as the arcs 0->2 (label 4) and 2->0 (label 9), whose labels differ, and an "
                  "undirected edge has one label; --directed (directed=True in Python) compares the arcs as they "
                  "are, each with its own label, or give both arcs one label.");
    }
    o.rules.directed = true;
    // A graph matched with itself always allows the identity, so the full 3 vertices are the right
    // answer once the labels are accepted.
    EXPECT_EQ(mcis::solve(g, g, o, mcis::device::cpu, 1).size, 3);
    o.rules.directed = false;
    o.rules.label_mod = 5;
    EXPECT_EQ(mcis::solve(g, g, o, mcis::device::cpu, 1).size, 3) << "4 and 9 agree modulo 5";
}

// Writers of the four formats for one graph with vertex labels.
std::string write_arg(const lgraph& g, const std::string& name)
{
    // The layout is the vertex count, then all vertex labels, then for each vertex its arc count
    // followed by (target, label) pairs. Two vertices with one labelled arc each way read 2, 0 0,
    // 1, 1 7, 1, 0 8.
    std::vector<unsigned> w{static_cast<unsigned>(g.n)};
    for (int v = 0; v < g.n; v++)
        w.push_back(static_cast<unsigned>(g.vlabel[v]));
    for (int v = 0; v < g.n; v++) {
        std::vector<unsigned> list;
        for (int u = 0; u < g.n; u++)
            if ((u == v ? g.loop[v] : g.arc[v][u]) >= 0) {
                list.push_back(static_cast<unsigned>(u));
                list.push_back(static_cast<unsigned>(u == v ? g.loop[v] : g.arc[v][u]));
            }
        // list holds two words per arc, so half its size is the count that a reader needs before
        // the pairs.
        w.push_back(static_cast<unsigned>(list.size() / 2));
        w.insert(w.end(), list.begin(), list.end());
    }
    return write_bytes(words(w), name);
}

// Writes DIMACS if dimacs is set, whatever labelled says; otherwise an adjacency list, with the
// vertex label in front of each count if labelled. Arc labels are not written in any of these, so
// graphs that are to compare equal across formats must not depend on them.
std::string write_text(const lgraph& g, const std::string& name, bool labelled, bool dimacs)
{
    std::ostringstream s;
    if (dimacs) {
        // The p line comes first and must announce the number of e lines, so they are counted
        // beforehand. Arcs are counted, not edges: an undirected edge 1-2 gives "e 1 2" and "e 2
        // 1" and adds 2.
        int m = 0;
        for (int v = 0; v < g.n; v++)
            for (int u = 0; u < g.n; u++)
                m += u != v && g.arc[v][u] >= 0;
        s << "c written by the tests\np edge " << g.n << " " << m << "\n";
        for (int v = 0; v < g.n; v++)
            s << "n " << v + 1 << " " << g.vlabel[v] << "\n";
        for (int v = 0; v < g.n; v++)
            for (int u = 0; u < g.n; u++)
                if (u != v && g.arc[v][u] >= 0)
                    s << "e " << v + 1 << " " << u + 1 << "\n";
        return write_bytes(s.str(), name);
    }
    s << g.n << "\n";
    for (int v = 0; v < g.n; v++) {
        // Collected before writing, because the count stands in front of the neighbours. A
        // self-loop lists the vertex as its own neighbour.
        std::vector<int> nb;
        for (int u = 0; u < g.n; u++)
            if ((u == v ? g.loop[v] : g.arc[v][u]) >= 0)
                nb.push_back(u);
        if (labelled)
            s << g.vlabel[v] << " ";
        s << nb.size();
        for (int u : nb)
            s << " " << u;
        s << "\n";
    }
    return write_bytes(s.str(), name);
}

// One graph in every format: the same answer, vertex-labelled and directed,
// through the program and its options.
TEST(Labels, EveryFormatGivesTheSameAnswer)
{
    std::mt19937 rng(8);
    for (int k = 0; k < 4; k++) {
        const bool directed = k % 2 == 1;
        lgraph a = random_lgraph(11, 0.35, 3, directed, rng), b = random_lgraph(12, 0.35, 3, directed, rng);
        // Reduces both graphs to what all three formats can express. It must come before the files
        // are written and the reference is computed, or the formats would describe different
        // graphs.
        for (lgraph* g : {&a, &b})
            for (int v = 0; v < g->n; v++) {
                g->loop[v] = -1; // DIMACS has no self-loops
                for (int u = 0; u < g->n; u++)
                    if (g->arc[v][u] >= 0)
                        g->arc[v][u] = 0; // only the ARG format carries arc labels
            }
        const std::string tag = "fmt" + std::to_string(k);
        // The rows follow the order of formats below, as one index f picks both the file pair and
        // the --format value.
        const std::string files[][2] = {
            {write_arg(a, tag + ".A.arg"), write_arg(b, tag + ".B.arg")},
            {write_text(a, tag + ".A.vlad", true, false), write_text(b, tag + ".B.vlad", true, false)},
            {write_text(a, tag + ".A.dimacs", false, true), write_text(b, tag + ".B.dimacs", false, true)},
        };
        const char* formats[] = {"arg", "vlad", "dimacs"};
        rules_case rc{mcis::label_kind::vertex, directed, "vertex"};
        const int expected = reference(a, b, rc, 1 << 30);
        for (int f = 0; f < 3; f++) {
            const std::string opts =
                std::string("--labels=vertex --format=") + formats[f] + (directed ? " --directed" : "");
            run_output r = run_mcis(opts + " --json " + files[f][0] + " " + files[f][1]);
            ASSERT_EQ(r.status, 0) << formats[f] << " " << r.out << r.err;
            // The comma after the number matters: without it, an expected size of 1 would also be
            // found in a report of 12.
            EXPECT_NE(r.out.find("\"size\": " + std::to_string(expected) + ","), std::string::npos)
                << formats[f] << r.out;
            EXPECT_NE(r.out.find("\"labels\": \"vertex\""), std::string::npos);
            EXPECT_NE(r.out.find(std::string("\"directed\": ") + (directed ? "true" : "false")), std::string::npos);
        }
        // Unlabelled and undirected, LAD joins in.
        rules_case plain{mcis::label_kind::none, false, "plain"};
        // Uses the same graphs, so in directed rounds a one-way arc now counts as an edge, and the
        // vertex labels in the files must have no effect.
        const int unlabelled = reference(a, b, plain, 1 << 30);
        const std::string lad[] = {write_text(a, tag + ".A.lad", false, false),
                                   write_text(b, tag + ".B.lad", false, false)};
        EXPECT_EQ(parse_report(run_mcis("-l " + lad[0] + " " + lad[1]).out).size, unlabelled);
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(parse_report(
                          run_mcis(std::string("--format=") + formats[f] + " " + files[f][0] + " " + files[f][1]).out)
                          .size,
                      unlabelled)
                << formats[f];
    }
}

// Malformed files of the new formats: each gives its message and status 1.
TEST(Labels, MalformedFilesOfTheNewFormats)
{
    const std::string ok_v = write_bytes("1\n0 0\n", "ok.vlad");
    const std::string ok_d = write_bytes("p edge 1 0\n", "ok.dimacs");
    // Numbers fail at two levels: 4294967296 is read and then refused as out of the label range,
    // while a number of 23 digits already stops the reader with its "beyond 10^15" message. Both
    // sides of that border are kept as cases.
    const struct {
        const char* name;
        const char* format;
        std::string content;
        std::string expected; // "%s" stands for the file's path
    } cases[] = {
        {"v_label_missing", "vlad", "2\n0 0\n", "%s: line 2: the file ends where the label of vertex 1 belongs.\n"},
        {"v_label_negative", "vlad", "1\n-4 0\n", "%s: vertex 0 has label -4; labels run from 0 to 4294967295.\n"},
        {"v_label_huge", "vlad", "1\n4294967296 0\n",
         "%s: vertex 0 has label 4294967296; labels run from 0 to 4294967295.\n"},
        {"v_label_overflow", "vlad", "1\n99999999999999999999999 0\n",
         "%s: line 2: the label of vertex 0 is beyond 10^15.\n"},
        {"v_id_range", "vlad", "2\n0 1 2\n0 0\n",
         "%s: line 2: vertex 0 lists neighbour 2, but vertex ids run from 0 to 1.\n"},
        {"v_count", "vlad", "2\n0 1 1\n0\n",
         "%s: line 3: the file ends where the neighbour count of vertex 1 belongs.\n"},
        {"v_65", "vlad", "65\n", "%s: the file announces 65 vertices but holds only 3 bytes.\n"},
        {"d_no_p", "dimacs", "c nothing\n", "%s: no \"p edge N M\" line.\n"},
        {"d_e_first", "dimacs", "e 1 2\np edge 2 1\n", "%s: line 1: an e line before the p line.\n"},
        {"d_bad_p", "dimacs", "p graph 3 1\n", "%s: line 1: the p line must read \"p edge N M\".\n"},
        {"d_count", "dimacs", "p edge 3 2\ne 1 2\n", "%s: the p line announces 2 edges, but the file has 1.\n"},
        {"d_range", "dimacs", "p edge 3 1\ne 1 4\n", "%s: line 2: vertex 4 is out of range; ids run from 1 to 3.\n"},
        {"d_zero", "dimacs", "p edge 3 1\ne 0 1\n", "%s: line 2: vertex 0 is out of range; ids run from 1 to 3.\n"},
        {"d_loop", "dimacs", "p edge 3 1\ne 2 2\n",
         "%s: line 2: e 2 2 is a self-loop, which the DIMACS format does not allow.\n"},
        {"d_label", "dimacs", "p edge 3 0\nn 1 -1\n", "%s: vertex 1 has label -1; labels run from 0 to 4294967295.\n"},
        {"d_junk", "dimacs", "p edge 3 0\nx 1 2\n", "%s: line 2: a line must start with c, p, e or n.\n"},
        {"d_trailing", "dimacs", "p edge 3 1\ne 1 2 3\n", "%s: line 2: unexpected text after the numbers.\n"},
        {"d_second_p", "dimacs", "p edge 3 0\np edge 3 0\n", "%s: line 2: a second p line.\n"},
        {"d_overflow", "dimacs", "p edge 3 1\ne 1 99999999999999999999\n",
         "%s: line 2: vertex beyond 10^15 is out of range; ids run from 1 to 3.\n"},
        {"d_65536", "dimacs", "p edge 65536 0\n", "%s: graph has 65536 vertices; at most 65534 are supported.\n"},
        {"d_missing_number", "dimacs", "p edge 3 1\ne 1\n",
         "%s: line 2: the second vertex is missing or not a number.\n"},
    };
    for (const auto& c : cases) {
        const std::string path = write_bytes(c.content, c.name);
        std::string expected = c.expected;
        if (expected.find("%s") != std::string::npos)
            expected.replace(expected.find("%s"), 2, path);
        // --format applies to both files, so the partner must be a valid file of the same format;
        // otherwise the message could be about the partner.
        const std::string other = std::string(c.format) == "vlad" ? ok_v : ok_d;
        run_output r = run_mcis(std::string("--format=") + c.format + " " + path + " " + other);
        EXPECT_EQ(r.status, 1) << c.name;
        // Compares all of stderr, so an extra line or a second message also fails the case.
        EXPECT_EQ(r.err, expected) << c.name;
    }
    // Mixed arc labels of an undirected edge name the file and both arcs.
    const std::string mixed = write_bytes(words({2, 0, 0, 1, 1, 7, 1, 0, 8}), "mixed.arg");
    run_output r = run_mcis("--labels=edge " + mixed + " " + mixed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(mixed + ": the edge 0-1 is stored as the arcs 0->1 (label 7) and 1->0 (label 8)"),
              std::string::npos)
        << r.err;
    // The same file is accepted once directions count, since each arc then keeps its own label.
    EXPECT_EQ(run_mcis("--labels=edge --directed " + mixed + " " + mixed).status, 0);
    // A bad option value ends with status 64, unlike the status 1 of a bad input file. Zero is
    // refused as a modulus on the command line, although the library's label_mod takes 0 for
    // comparing full labels.
    EXPECT_EQ(run_mcis("--labels=colour " + mixed + " " + mixed).status, 64);
    EXPECT_EQ(run_mcis("--label-mod=0 " + mixed + " " + mixed).status, 64);
}

} // namespace
