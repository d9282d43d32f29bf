/*
 * Runs check_sol over a table of vertex mappings between two small fixed graphs and compares its
 * verdict and the exact text it prints. Each mapping is flattened into bytes, v then w, because
 * check_sol takes an array of byte pairs and a count. The expected text also pins the order of the
 * checks, since a mapping with several faults must report the listed one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/verifier.h"

namespace {

// g0: path 0-1-2 with a loop at 2. g1: triangle 0-1-2 plus vertex 3 with a loop.
struct graphs {
    graph_s* g0;
    graph_s* g1;
    graphs()
    {
        g0 = new_graph();
        allocate_graph_arrays(g0, 3);
        add_edge(g0, 0, 1);
        add_edge(g0, 1, 2);
        add_edge(g0, 2, 2);
        g0->degree = calculate_degrees(g0);
        g1 = new_graph();
        allocate_graph_arrays(g1, 4);
        add_edge(g1, 0, 1);
        add_edge(g1, 1, 2);
        add_edge(g1, 2, 0);
        add_edge(g1, 3, 3);
        g1->degree = calculate_degrees(g1);
    }
    ~graphs()
    {
        free_graph(g0);
        free_graph(g1);
    }
};

TEST(Verifier, VerdictsAndFirstFaultLine)
{
    graphs g;
    // {1, 2} after {1, 1} reuses vertex 1 of g0, yet the adjacency line is expected: g0 has no
    // loop at 1, while g1 has edge 1-2. Repeating {1, 1} compares two missing loops, which agree,
    // so there the reuse is reported.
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
    };
    for (const auto& c : cases) {
        std::vector<uchar> flat;
        for (auto [v, w] : c.pairs) {
            flat.push_back(static_cast<uchar>(v));
            flat.push_back(static_cast<uchar>(w));
        }
        // Two spare bytes give the empty mapping a real address to pass; the count comes from
        // c.pairs and leaves them out.
        flat.resize(flat.size() + 2);
        testing::internal::CaptureStdout();
        bool valid = check_sol(g.g0, g.g1, reinterpret_cast<const uchar(*)[2]>(flat.data()),
                               static_cast<uint32_t>(c.pairs.size()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(valid, c.valid) << c.name;
        EXPECT_EQ(out, c.line) << c.name;
    }
}

} // namespace
