// Degree ordering of the graphs before the search.
#pragma once

#include <vector>

#include "mcis/mcis.h"

namespace mcis::graph_layer {

// Each graph's direction follows the density of the other: ascending (lowest
// degree first) exactly when the other graph has more than half of all
// possible edges.
bool ascending_order_for(const graph& other);

// The ordered copy of g: new vertex i is vertex order[i] of g. Equal degrees
// keep their relative order.
graph order_by_degree(const graph& g, bool ascending, std::vector<int>& order);

} // namespace mcis::graph_layer
