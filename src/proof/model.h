// The pseudo-Boolean model of a pair, in OPB, the standard encoding of a
// maximum common induced subgraph:
//   - a 0/1 variable x<v>_<w> for each compatible pair: vertex v of the first
//     graph and w of the second (ids as given, from 0) whose keys agree
//     (vertex labels and self-loops, as the rules compare them);
//   - at most one partner for each vertex: -1 x<v>_a -1 x<v>_b ... >= -1,
//     one row for each vertex of the first graph, then one column for each
//     vertex of the second (a vertex with no compatible partner has none);
//   - the induced condition: for two pairs (v, w) and (v', w') with v != v'
//     and w != w' whose relations differ (edge or not, edge labels and
//     directions as the rules compare them), -1 x<v>_<w> -1 x<v'>_<w'> >= -1;
//   - the objective: min: -1 x... over every variable (most pairs).
// The model is built from the graphs as given, apart from the search's
// ordering and relation codes, so that it can be checked against the problem.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mcis/mcis.h"
#include "util/stop.h"

namespace mcis::proof {

struct model_ids {
    int n0 = 0, n1 = 0;
    // The constraint of each vertex's "at most one partner" in the model,
    // from 1 (a proof's `f` rule gives model constraint i the id i); 0 when
    // the vertex has no compatible partner.
    std::vector<long long> row, column;
    // Whether (v, w) is a variable (input ids), row-major.
    std::vector<char> compatible;
    long long constraints = 0;
    // The relations the induced condition compares, row-major (input ids),
    // as numbers: equal numbers for equal relations, across both graphs.
    std::vector<uint32_t> rel0, rel1;
    bool is_variable(int v, int w) const { return compatible[static_cast<size_t>(v) * n1 + w] != 0; }
    // Whether the pairs (v, w) and (v2, w2) may both be chosen.
    bool agree(int v, int w, int v2, int w2) const
    {
        return v != v2 && w != w2 && rel0[static_cast<size_t>(v) * n0 + v2] == rel1[static_cast<size_t>(w) * n1 + w2];
    }
};

// The name of the variable of the pair (v, w), in input ids.
std::string variable_name(int v, int w);

// What the model of a pair holds, counted from the graphs alone: the induced
// condition's constraints by how many ordered vertex pairs of each graph have
// each pair of keys and relation, without pairing the variables (n0^2 + n1^2
// steps, not their square).
struct model_extent {
    long long variables = 0, constraints = 0;
    unsigned long long least_bytes = 0; // no file of that model is shorter
};
// Empty when the stop came first (it is looked at between rows).
std::optional<model_extent> measure_model(const graph& g0, const graph& g1, const match_rules& rules,
                                          const util::stop_condition& stop);

// Models of at most this many bytes are written whole even after a stop (a
// few tens of milliseconds), so that a stopped run of a small pair keeps its
// certificate.
constexpr unsigned long long model_written_whole_bytes = 16ull << 20;

// Writes the model of the pair to `path`; returns the ids a proof refers to.
// Throws input_error when the file cannot be written, or when the model
// would not fit in its file system's free space (refused before writing).
// A model larger than model_written_whole_bytes ends at the stop: the file
// is removed, and the result is empty.
std::optional<model_ids> write_model(const graph& g0, const graph& g1, const match_rules& rules,
                                     const std::string& path, const util::stop_condition& stop = {});

} // namespace mcis::proof
