// The molecules' rules that the search checks on each pair as it takes it,
// beyond the relations that the split keeps: the shape of bond graphs'
// triangles (triangle_rule.h) and matched chirality (stereo_rule.h). Every
// sub-mapping of a mapping that keeps them keeps them too, so a pair that
// breaks one is a branch with no node. The search asks only where
// relation_matrices::pair_rules is set.
#pragma once

#include "search/stereo_rule.h"
#include "search/triangle_rule.h"

template <class Pairs>
MCIS_HD bool pair_keeps_rules(const relation_matrices& m, const Pairs& current, unsigned level)
{
    if (m.ends0 && !keeps_triangles(m, current, level))
        return false;
    return !m.stereo0 || keeps_stereo(m, current, level);
}
