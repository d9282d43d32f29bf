/*
 * Checks a mapping directly against the two graphs, apart from the search's own arrays. It stops
 * at the first violation, prints it and returns false; an empty mapping passes.
 */
#include "run/verifier.h"

#include <cstdio>
#include <vector>

// The ids index the graphs unchecked, so they must be ordered ids below each graph's n.
bool check_sol(const graph_s* g0, const graph_s* g1, const uchar (*mapping)[2], uint32_t length)
{
    std::vector<uchar> used0(g0->n, 0);
    std::vector<uchar> used1(g1->n, 0);
    for (uint32_t i = 0; i < length; i++) {
        const int v = mapping[i][0];
        const int w = mapping[i][1];
        if (used0[v]) {
            printf("node %d of g0 used twice\n", v);
            return false;
        }
        if (used1[w]) {
            printf("node %d of g1 used twice\n", w);
            return false;
        }
        used0[v] = 1;
        used1[w] = 1;
        if (g0->label[v] != g1->label[w]) {
            printf("g0:%d and g1:%d have different labels\n", v, w);
            return false;
        }
        // Earlier pairs were compared with this one in their own turn, so only later ones remain.
        for (uint32_t j = i + 1; j < length; j++) {
            const int v2 = mapping[j][0];
            const int w2 = mapping[j][1];
            if (g0->adjmat[v][v2] != g1->adjmat[w][w2]) {
                printf("g0(%d-%d) is different than g1(%d-%d)\n", v, v2, w, w2);
                return false;
            }
        }
    }
    return true;
}
