/*
 * Tests mcis::check_mapping, whose result is empty for a valid mapping and otherwise a line of
 * text naming a fault. A fixed table pins the exact text on two tiny graphs. A randomized test
 * then builds a graph and a permuted copy, pairs some of their vertices, may damage the result,
 * and compares the verdict with valid_by_pairs, a quadratic reference that reads arcs through
 * relation. Only emptiness is compared there, as the reference gives no text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mcis/mcis.h"

namespace {

// g0: path 0-1-2 with a loop at 2. g1: triangle 0-1-2 plus vertex 3 with a loop.
struct graphs {
    mcis::graph g0{3}, g1{4};
    graphs()
    {
        g0.add_edge(0, 1);
        g0.add_edge(1, 2);
        g0.add_edge(2, 2);
        g1.add_edge(0, 1);
        g1.add_edge(1, 2);
        g1.add_edge(2, 0);
        g1.add_edge(3, 3);
    }
};

TEST(Verifier, VerdictsAndFirstFaultLine)
{
    graphs g;
    // Rows with several faults also pin which one is reported. In "non-edge against edge", pair
    // (2, 2) also sets a loop against no loop, yet the 0-2 difference is named. In "g1 used
    // twice", 0-2 and 0-0 are both non-adjacent, so the reuse is named, ahead of the loop at 2.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> pairs;
        bool valid;
        const char* line;
    } cases[] = {
        {"empty", {}, true, ""},
        {"one pair", {{0, 0}}, true, ""},
        {"induced edge", {{0, 0}, {1, 1}}, true, ""},
        {"non-edge against edge", {{0, 0}, {1, 1}, {2, 2}}, false, "g0(0-2) is different than g1(0-2)\n"},
        {"adjacency differs", {{0, 0}, {1, 1}, {1, 2}}, false, "g0(1-1) is different than g1(1-2)\n"},
        {"reused vertex meets its own diagonal first", {{0, 0}, {0, 1}}, false, "g0(0-0) is different than g1(0-1)\n"},
        {"same pair twice", {{1, 1}, {1, 1}}, false, "node 1 of g0 used twice\n"},
        {"g1 used twice", {{0, 0}, {2, 0}}, false, "node 0 of g1 used twice\n"},
        {"loop to loop", {{2, 3}}, true, ""},
        {"loop to no loop", {{2, 0}}, false, "g0:2 and g1:0 have different labels\n"},
        {"path is not a triangle", {{0, 0}, {1, 1}, {2, 3}}, false, "g0(1-2) is different than g1(1-3)\n"},
        {"no such vertex", {{0, 0}, {3, 1}}, false, "pair (3, 1) names a vertex that does not exist\n"},
    };
    for (const auto& c : cases) {
        const std::string fault = mcis::check_mapping(g.g0, g.g1, c.pairs);
        EXPECT_EQ(fault.empty(), c.valid) << c.name;
        EXPECT_EQ(fault, c.line) << c.name;
    }
}

// The relation of v and u as the rules see it, from the arcs themselves.
std::vector<unsigned> relation(const mcis::graph& g, int v, int u, const mcis::match_rules& rules)
{
    const bool labelled = rules.labels == mcis::label_kind::edge || rules.labels == mcis::label_kind::both;
    // A missing arc reads as label 0, the same as an arc labelled 0; the presence entries returned
    // beside the labels keep the two apart.
    auto label = [&](int a, int b) { return labelled && g.has_arc(a, b) ? g.arc_label(a, b) : 0u; };
    if (rules.directed)
        return {g.has_arc(v, u), g.has_arc(u, v), label(v, u), label(u, v)};
    // The larger of the two arc labels makes the result the same for (v, u) and (u, v).
    return {g.adjacent(v, u), std::max(label(v, u), label(u, v))};
}

// Every two pairs compared, with the arcs read directly.
bool valid_by_pairs(const mcis::graph& g0, const mcis::graph& g1, const mcis::mapping& m,
                    const mcis::match_rules& rules)
{
    // j covers i as well, so a mapping of one pair still reaches the loop and vertex label test
    // below. An empty mapping is valid.
    for (size_t i = 0; i < m.size(); i++)
        for (size_t j = 0; j < m.size(); j++) {
            const auto [v, w] = m[i];
            const auto [v2, w2] = m[j];
            if (i != j && (v == v2 || w == w2))
                return false;
            if (i != j && relation(g0, v, v2, rules) != relation(g1, w, w2, rules))
                return false;
            if (g0.has_loop(v) != g1.has_loop(w) || g0.vertex_label(v) != g1.vertex_label(w))
                return false;
        }
    return true;
}

// The verifier's verdict agrees with the comparison of every two pairs, on
// mappings that are right by construction (a permuted copy) and on those a
// swap, a new pair or an edge changed: plain, directed and edge-labelled.
TEST(Verifier, AgreesWithEveryPairCompared)
{
    std::mt19937 rng(7);
    const mcis::match_rules plain{}, directed{mcis::label_kind::none, 0, true},
        labelled{mcis::label_kind::edge, 0, false};
    unsigned valid = 0, invalid = 0;
    for (const mcis::match_rules& rules : {plain, directed, labelled})
        for (int round = 0; round < 300; round++) {
            const int n = 2 + static_cast<int>(rng() % 70); // both sides of a row word
            mcis::graph g0(n), g1(n);
            std::vector<int> perm(n);
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), rng);
            for (int v = 0; v < n; v++)
                for (int u = 0; u < n; u++)
                    if (u != v && rng() % 5 == 0) {
                        // Labels are 1 or 2, never the 0 that stands for no label in relation.
                        const uint32_t label = rules.labels == mcis::label_kind::edge ? 1 + rng() % 2 : 0;
                        if (rules.directed) {
                            g0.add_arc(v, u, label);
                            g1.add_arc(perm[v], perm[u], label);
                        } else if (u > v) {
                            g0.add_edge(v, u, label);
                            g1.add_edge(perm[v], perm[u], label);
                        }
                    }
            mcis::mapping m;
            // About two thirds of the vertices are paired, so m can be empty or hold one pair; the
            // size checks below depend on that.
            for (int v = 0; v < n; v++)
                if (rng() % 3)
                    m.push_back({v, perm[v]});
            // Damage need not make the mapping invalid: swapping the partners of the only two
            // pairs leaves an undirected edge matched. The expected verdict is therefore computed
            // afterwards, not assumed from the case.
            switch (rng() % 4) {
            case 0: break; // as built
            case 1:        // two partners swapped
                if (m.size() >= 2)
                    std::swap(m[0].second, m[m.size() - 1].second);
                break;
            case 2: // an edge of g1 alone, between two mapped vertices
                // g1 mirrors g0, so a pair not adjacent here is not adjacent in g0 either, and the
                // added edge always breaks the mapping.
                if (m.size() >= 2 && !g1.adjacent(m[0].second, m[1].second))
                    g1.add_edge(m[0].second, m[1].second);
                break;
            default: // a vertex left out paired too
                for (int v = 0; v < n; v++)
                    if (std::none_of(m.begin(), m.end(), [&](auto p) { return p.first == v; })) {
                        // The random partner may already be taken, which tests reuse in g1. If
                        // every vertex is paired, nothing changes.
                        m.push_back({v, static_cast<int>(rng() % n)});
                        break;
                    }
            }
            const bool expected = valid_by_pairs(g0, g1, m, rules);
            const std::string fault = mcis::check_mapping(g0, g1, m, rules);
            EXPECT_EQ(fault.empty(), expected) << "n " << n << " pairs " << m.size() << ": " << fault;
            (expected ? valid : invalid)++;
        }
    // Of 900 rounds, more than 200 must fall on each side, so a change to the generator cannot
    // quietly leave one verdict untested.
    EXPECT_GT(valid, 200u); // both verdicts are well represented
    EXPECT_GT(invalid, 200u);
}

} // namespace
