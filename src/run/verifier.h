// Check of a reported mapping against both graphs.
#pragma once

#include <cstdint>

#include "graph/graph.h"

// True when the mapping is one-to-one, pairs vertices of equal labels and
// preserves adjacency and non-adjacency; otherwise prints the first fault
// found on standard output and answers false.
bool check_sol(const graph_s* g0, const graph_s* g1, const uchar (*mapping)[2], uint32_t length);
