// The atom two bonds share, read off their ends (two atoms a bond, `ends`
// holding bond v's at 2v and 2v+1): one source for the search's rule of
// bond graphs and the verifier's.
#pragma once

#include <cstdint>

#include "util/hd.h"

// The atom bonds v and u share, or -1 when they share none.
MCIS_HD_INLINE int32_t shared_atom(const int32_t* ends, unsigned v, unsigned u)
{
    const int32_t a = ends[2 * v], b = ends[2 * v + 1], c = ends[2 * u], d = ends[2 * u + 1];
    return a == c || a == d ? a : b == c || b == d ? b : -1;
}
