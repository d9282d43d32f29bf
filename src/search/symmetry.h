// The automorphisms of one graph of a search, as the host split uses them to
// skip branches that are images of branches already taken. Host only: the
// groups are computed with nauty where the build found it, and without it
// every group is trivial (nothing is skipped).
#pragma once

#include <memory>
#include <vector>

#include "search/split.h"
#include "util/hd.h"
#include "util/stop.h"

namespace mcis::search {

class graph_symmetry {
  public:
    // The graph whose n x n relation codes are `relations` (a code per
    // ordered pair, 0 for none) and whose vertex keys are `keys`.
    // Automorphisms keep every key and every relation code. Once `stop` is
    // requested, nauty calls end early and answer the identity alone (which
    // prunes nothing, so nothing wrong), here and in orbits().
    graph_symmetry(const uchar* relations, unsigned n, const uchar* keys, const util::stop_condition& stop = {});
    // The same for g0's relations in m, or g1's with `right`, in either of
    // their forms (codes or adjacency bits).
    graph_symmetry(const relation_matrices& m, bool right, const uchar* keys, const util::stop_condition& stop = {});
    ~graph_symmetry();
    graph_symmetry(const graph_symmetry&) = delete;
    graph_symmetry& operator=(const graph_symmetry&) = delete;

    // False when the graph has no automorphism but the identity (or the
    // build has no nauty): then no stabiliser below has one either.
    bool has_symmetry() const { return symmetric_; }

    // The orbits of the automorphisms that fix each of `fixed` and map the
    // vertices with free_set[v] != 0 onto themselves: orbit[v] is the
    // smallest vertex of v's orbit. Returns false (orbit untouched) when that
    // group is the identity alone. Answers are kept (the cells are the
    // key), so a query asked again costs a lookup, not a nauty call.
    bool orbits(const std::vector<unsigned>& fixed, const std::vector<char>& free_set, std::vector<int>& orbit);

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
    bool symmetric_ = false;
};

// The bytes a graph_symmetry of a graph of n vertices and `arcs` related
// ordered pairs may take (0 for graphs it does not handle).
unsigned long long symmetry_bytes(unsigned n, unsigned long long arcs);

// Whether this build computes automorphism groups at all.
bool symmetry_available();

} // namespace mcis::search
