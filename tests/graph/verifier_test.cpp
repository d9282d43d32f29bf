#include <gtest/gtest.h>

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

} // namespace
