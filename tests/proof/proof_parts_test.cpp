// The tree of a proof's parts: which files close when, with which goal,
// what each holds, and what the list says, for parts handed over at any
// depth and finished in any order (the threads' order is the machine's).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "proof/proof_parts.h"

using mcis::proof::no_part;
using mcis::proof::part_place;
using mcis::proof::part_tree;
using mcis::proof::unit_plan;

namespace {

// A tree of parts: parent[k] (no_part: the top), and which are large.
struct shape {
    std::vector<long> parent;
    std::vector<bool> large;
};

// The part proved alone whose file holds part k: its nearest large ancestor.
long holder(const shape& t, size_t k)
{
    long up = t.parent[k];
    while (up != no_part && !t.large[static_cast<size_t>(up)])
        up = t.parent[static_cast<size_t>(up)];
    return up;
}

bool below(const shape& t, size_t k, size_t ancestor)
{
    for (long up = t.parent[k]; up != no_part; up = t.parent[static_cast<size_t>(up)])
        if (static_cast<size_t>(up) == ancestor)
            return true;
    return false;
}

} // namespace

TEST(ProofParts, EveryPartClosesAfterThoseBelowItAndHoldsWhatLiesInIt)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Parts handed over in number order, each by the top or an earlier part.
        const size_t n = 1 + rng() % 14;
        shape t;
        for (size_t k = 0; k < n; k++) {
            t.parent.push_back(k == 0 || rng() % 3 == 0 ? no_part : static_cast<long>(rng() % k));
            t.large.push_back(rng() % 2 == 0);
        }
        part_tree tree(mcis::proof::parts_request{"P", 100});
        for (size_t k = 0; k < n; k++)
            tree.add(k, part_place{t.parent[k], static_cast<unsigned>(1 + k % 3), "1 ~x" + std::to_string(k) + "_0 "});
        // Finished in a random order (a part may end before those it handed over).
        std::vector<size_t> order(n);
        for (size_t k = 0; k < n; k++)
            order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        std::map<long, unit_plan> written;
        std::map<long, size_t> written_at; // when each file was written
        std::set<size_t> finished;
        unsigned best = 3;
        for (size_t k : order) {
            finished.insert(k);
            best += rng() % 2; // the best size only grows
            for (unit_plan& p : tree.finished(k, "lines-" + std::to_string(k), t.large[k] ? 100 : 99, true, best)) {
                ASSERT_NE(p.unit, no_part);
                const size_t u = static_cast<size_t>(p.unit);
                EXPECT_TRUE(t.large[u]) << "a small part's file was written";
                EXPECT_EQ(p.best, best) << "a file's goal is the best size when it closes";
                for (size_t j = 0; j < n; j++) { // closed: itself and all below it finished
                    if (j == u || below(t, j, u)) {
                        EXPECT_TRUE(finished.count(j)) << "part " << u << " closed before part " << j;
                    }
                }
                EXPECT_FALSE(written.count(p.unit)) << "written twice";
                written_at[p.unit] = written.size();
                written[p.unit] = std::move(p);
            }
        }
        written[no_part] = tree.top("main", best + 1);
        for (size_t k = 0; k < n; k++)
            EXPECT_EQ(written.count(static_cast<long>(k)), t.large[k] ? 1u : 0u) << "part " << k;
        for (const auto& [u, p] : written) {
            // A file holds, as marks, exactly the parts whose holder it is and
            // the large parts just below those; it reads the lines of the
            // former; its Ws are numbered in increasing order of part.
            std::set<size_t> expected_kept, expected_held;
            for (size_t k = 0; k < n; k++)
                if (holder(t, k) == u)
                    (t.large[k] ? expected_held : expected_kept).insert(k);
            std::set<size_t> kept, held;
            long long next_w = 0;
            for (const auto& [k, m] : p.marks) {
                if (m.held >= 0) {
                    EXPECT_EQ(m.held, next_w++);
                    held.insert(k);
                    EXPECT_LT(written_at.at(static_cast<long>(k)), u == no_part ? n + 1 : written_at.at(u))
                        << "a file holds a part written after it";
                    EXPECT_LE(written.at(static_cast<long>(k)).best, p.best) << "a held part's goal is larger";
                } else {
                    kept.insert(k);
                    EXPECT_EQ(m.lines, "lines-" + std::to_string(k));
                }
                EXPECT_EQ(m.level, 1 + k % 3);
            }
            EXPECT_EQ(kept, expected_kept);
            EXPECT_EQ(held, expected_held);
            EXPECT_EQ(p.lines_used.size(), 1 + kept.size());
            // The list: a line per part kept in it, then the part's own line.
            std::string listed;
            if (u != no_part)
                listed =
                    "part " + std::to_string(u) + " in "
                    + (t.parent[static_cast<size_t>(u)] == no_part ? "top"
                                                                   : std::to_string(t.parent[static_cast<size_t>(u)]))
                    + " best " + std::to_string(p.best) + " 1 ~x" + std::to_string(u) + "_0 \n";
            for (size_t k : kept)
                EXPECT_NE(p.listed.find("kept " + std::to_string(k) + " in "), std::string::npos);
            EXPECT_TRUE(p.listed.size() >= listed.size()
                        && p.listed.compare(p.listed.size() - listed.size(), listed.size(), listed) == 0)
                << p.listed;
        }
        const std::string &last = written[no_part].listed, end = "best " + std::to_string(best + 1) + "\n";
        EXPECT_TRUE(last.size() >= end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0)
            << "the list does not end with the best size: " << last;
    }
}

TEST(ProofParts, AnUnfinishedPartClosesNothingAbove)
{
    part_tree tree(mcis::proof::parts_request{"P", 0});
    tree.add(0, part_place{no_part, 1, "1 ~x0_0 "});
    tree.add(1, part_place{0, 2, "1 ~x1_0 "});
    EXPECT_TRUE(tree.finished(0, "l0", 10, true, 5).empty()) << "part 0 closed before the part it handed over";
    EXPECT_TRUE(tree.finished(1, "l1", 10, false, 5).empty()) << "a stopped part was written";
}
