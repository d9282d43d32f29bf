// Whether a tetrahedral stereocentre keeps its handedness under a mapping:
// one source for the search's rule of matched chirality (stereo_rule.h) and
// the verifier's.
//
// A centre lists its four neighbours in an order; its handedness says how
// around[1..3] turn seen from around[0]. The mapping sends the neighbour at
// position k to position to[k] around the image centre (-1: not mapped).
// With two or fewer mapped, both handednesses stay possible. With three,
// the fourth positions (an unmapped neighbour, an implicit hydrogen or a
// lone pair) correspond, and the positions' permutation is complete. The
// handedness is kept when that permutation is even and the flags agree, or
// odd and they differ (an odd permutation turns the view around).
#pragma once

#include "util/hd.h"

MCIS_HD_INLINE bool keeps_handedness(const int to[4], bool clockwise0, bool clockwise1)
{
    int perm[4] = {to[0], to[1], to[2], to[3]};
    unsigned mapped = 0, taken = 0;
    for (int k = 0; k < 4; k++)
        if (perm[k] >= 0) {
            mapped++;
            taken |= 1u << perm[k];
        }
    if (mapped < 3)
        return true;
    for (int k = 0; k < 4; k++)
        if (perm[k] < 0)
            for (int j = 0; j < 4; j++)
                if (!(taken >> j & 1u))
                    perm[k] = j;
    unsigned inversions = 0;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            inversions += perm[i] > perm[j] ? 1u : 0u;
    return (inversions % 2 == 0) == (clockwise0 == clockwise1);
}
