// Degree ordering of the graphs before the search.
#pragma once

#include <vector>

#include "mcis/mcis.h"
#include "util/stop.h"

namespace mcis::graph_layer {

// What a vertex must share with its partner under the rules.
struct vertex_key {
    uint32_t label = 0;
    bool loop = false;
    uint32_t loop_label = 0;
    bool operator==(const vertex_key& o) const
    {
        return label == o.label && loop == o.loop && loop_label == o.loop_label;
    }
    bool operator!=(const vertex_key& o) const { return !(*this == o); }
    bool operator<(const vertex_key& o) const
    {
        return label != o.label ? label < o.label : loop != o.loop ? loop < o.loop : loop_label < o.loop_label;
    }
};

// How vertex v relates to vertex u (v != u) under the rules: undirected, an
// edge and its label (out); directed, the arc v->u (out) and u->v (in).
struct relation {
    bool out = false, in = false;
    uint32_t out_label = 0, in_label = 0;
    bool operator==(const relation& o) const
    {
        return out == o.out && in == o.in && out_label == o.out_label && in_label == o.in_label;
    }
    bool operator!=(const relation& o) const { return !(*this == o); }
    bool operator<(const relation& o) const
    {
        if (out != o.out)
            return out < o.out;
        if (in != o.in)
            return in < o.in;
        return out_label != o.out_label ? out_label < o.out_label : in_label < o.in_label;
    }
    bool none() const { return !out && !in; }
};

vertex_key vertex_key_of(const graph& g, int v, const match_rules& rules);
relation relation_of(const graph& g, int v, int u, const match_rules& rules);

// Each graph's direction follows the density of the other: ascending (lowest
// degree first) exactly when the other graph has more than half of all
// possible edges.
bool ascending_order_for(const graph& other);

// The ordered copy of g: new vertex i is vertex order[i] of g. Equal degrees
// keep their relative order. Its n^2/64 steps end soon after a stop, and
// what they return then is not to be used. Without rows the copy has its
// labels, loops, bonds and centres but no adjacency or arc rows (and so no
// edges to read): for a search that reads its relations from the lists below.
graph order_by_degree(const graph& g, bool ascending, std::vector<int>& order, const util::stop_condition& stop = {},
                      bool with_rows = true);

// The neighbour lists of g's adjacency in the order of order_by_degree:
// new vertex i's neighbours are items[starts[i]] .. items[starts[i + 1] - 1],
// increasing (relation_matrices' lists). Cut short after a stop.
void ordered_neighbour_lists(const graph& g, const std::vector<int>& order, std::vector<uint32_t>& starts,
                             std::vector<uint32_t>& items, const util::stop_condition& stop = {});

// Rows between two looks at a stop in the phases of n^2 steps.
constexpr int rows_between_stop_checks = 1024;

} // namespace mcis::graph_layer
