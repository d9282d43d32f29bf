// The rule of bond graphs. A molecule's bond graph has a vertex per bond,
// two bonds adjacent when they share an atom. It does not determine the
// molecule: a ring of three bonds and three bonds on one atom both make a
// triangle of bonds (Whitney's exception), and a mapping of bond graphs
// that pairs one with the other is no common substructure. Where each
// vertex knows its bond's two atoms (`ends`), a mapping must also keep the
// shape of every triangle of bonds: three bonds on one atom (they meet
// there, pairwise) map to three bonds on one atom, a ring to a ring. For
// connected bond graphs that is exactly the condition under which a
// mapping of bonds comes from a mapping of atoms.
//
// Invariant: every node the search branches to keeps the rule. A pair is
// checked as it is taken, against the pairs above it, so the search never
// holds, publishes or extends a mapping that breaks it; a mapping that
// keeps it has all its sub-mappings keep it too, so no node on the way to
// the best one is cut.
#pragma once

#include <cstdint>

#include "search/split.h"
#include "util/shared_atom.h"

// Whether pair `level` of current (current[i][0] in g0, current[i][1] in
// g1) keeps the shape of every triangle it closes with two pairs above it.
// Pairs of bonds share an atom on both sides or on neither, since the
// mapping keeps adjacency.
template <class Pairs>
MCIS_HD bool keeps_triangles(const relation_matrices& m, const Pairs& current, unsigned level)
{
    const unsigned v = current[level][0], w = current[level][1];
    for (unsigned i = 0; i < level; i++) {
        const int32_t a0 = shared_atom(m.ends0, v, current[i][0]);
        if (a0 < 0)
            continue;
        const int32_t a1 = shared_atom(m.ends1, w, current[i][1]);
        for (unsigned j = 0; j < i; j++) {
            const int32_t b0 = shared_atom(m.ends0, v, current[j][0]);
            if (b0 < 0 || shared_atom(m.ends0, current[i][0], current[j][0]) < 0)
                continue; // no triangle
            const int32_t b1 = shared_atom(m.ends1, w, current[j][1]);
            if ((a0 == b0) != (a1 == b1))
                return false; // on one atom in one graph, a ring in the other
        }
    }
    return true;
}
