// Whether a pair's search tests its nodes by their classes' edges
// (edge_count.h). Counting a class's degrees costs a popcount a vertex, a few
// nodes' work for a whole run; the test pays where the classes' two sides
// differ in density, which they do when the graphs do. Graphs of one density
// (the ARG pairs are made so) leave a class's sides about as many edges:
// there the test cuts a tenth of the nodes at a fifth more time. So the
// search tests every node when the graphs' densities differ by more than
// chance, by at least EDGE_COUNT_DIFFERENCE standard errors of the pooled
// density, and none otherwise. The rule reads the pair alone, so a tree is
// the same however it is split between threads.
#pragma once

#define EDGE_COUNT_DIFFERENCE 1.0

// Graphs of n0 and n1 vertices with edges0 and edges1 edges (pairs related at
// all, loops aside).
inline bool edge_count_pays(double edges0, double n0, double edges1, double n1)
{
    const double pairs0 = n0 * (n0 - 1) / 2, pairs1 = n1 * (n1 - 1) / 2;
    if (pairs0 <= 0 || pairs1 <= 0)
        return false;
    const double p0 = edges0 / pairs0, p1 = edges1 / pairs1, p = (edges0 + edges1) / (pairs0 + pairs1);
    const double variance = p * (1 - p) * (1 / pairs0 + 1 / pairs1);
    return (p0 - p1) * (p0 - p1) > EDGE_COUNT_DIFFERENCE * EDGE_COUNT_DIFFERENCE * variance;
}
