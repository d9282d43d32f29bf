// The rule of matched chirality. Where the graphs know their molecules'
// tetrahedral stereocentres (graph::stereo_centre), a mapping that pairs
// two centres keeps their handedness: once three of a centre's neighbours
// are mapped, their images stand around the image centre the same way
// round (util/handedness.h). A centre paired with a vertex that is no
// centre is not held to it (mcis.chem lets an untagged atom match any
// atom); which vertices may pair at all is the labels' business.
//
// Invariant: every node the search branches to keeps the rule. A mapping
// that breaks it at a centre breaks it with every pair added (the mapped
// neighbours that fix the handedness stay), so a pair is checked as it is
// taken, against the pairs above it, as the rule of bond graphs is
// (triangle_rule.h); no node on the way to a mapping that keeps it is cut.
// On bond graphs it runs after the triangle rule, which makes the bonds
// mapped at one atom map to bonds at one atom.
#pragma once

#include <cstdint>

#include "search/split.h"
#include "util/handedness.h"
#include "util/shared_atom.h"

// A centre's entries: its vertex or atom, its four neighbours, and 1 when clockwise.
#define STEREO_FIELDS 6

// The image of g0's vertex u under pairs 0 .. level of current, or -1.
template <class Pairs>
MCIS_HD int32_t stereo_image(const Pairs& current, unsigned level, int32_t u)
{
    for (unsigned i = 0; i <= level; i++)
        if (static_cast<int32_t>(current[i][0]) == u)
            return static_cast<int32_t>(current[i][1]);
    return -1;
}

// Whether g0's centre c, mapped onto g1's centre d, keeps its handedness
// under pairs 0 .. level: a mapped neighbour's image that is no neighbour
// of d breaks it too.
template <class Pairs>
MCIS_HD bool centre_kept(const relation_matrices& m, const Pairs& current, unsigned level, int32_t c, int32_t d)
{
    const int32_t* a = m.stereo0 + STEREO_FIELDS * c;
    const int32_t* b = m.stereo1 + STEREO_FIELDS * d;
    int to[4] = {-1, -1, -1, -1};
    for (int k = 0; k < 4; k++) {
        const int32_t image = a[1 + k] < 0 ? -1 : stereo_image(current, level, a[1 + k]);
        if (image < 0)
            continue;
        for (int j = 0; j < 4; j++)
            if (b[1 + j] == image)
                to[k] = j;
        if (to[k] < 0)
            return false;
    }
    return keeps_handedness(to, a[5] != 0, b[5] != 0);
}

// Whether pair `level` of current keeps the handedness of every centre it
// touches, given pairs 0 .. level-1 that keep it.
template <class Pairs>
MCIS_HD bool keeps_stereo(const relation_matrices& m, const Pairs& current, unsigned level)
{
    const int32_t v = static_cast<int32_t>(current[level][0]), w = static_cast<int32_t>(current[level][1]);
    if (!m.ends0) {
        // Atom graphs: v's own centre, and the mapped centres v neighbours.
        const int32_t c = m.centre_at0[v], d = m.centre_at1[w];
        if (c >= 0 && d >= 0 && !centre_kept(m, current, level, c, d))
            return false;
        for (unsigned i = 0; i < level; i++) {
            const int32_t ci = m.centre_at0[current[i][0]], di = m.centre_at1[current[i][1]];
            if (ci < 0 || di < 0)
                continue;
            const int32_t* a = m.stereo0 + STEREO_FIELDS * ci;
            if ((a[1] == v || a[2] == v || a[3] == v || a[4] == v) && !centre_kept(m, current, level, ci, di))
                return false;
        }
        return true;
    }
    // Bond graphs: the centres at v's two atoms. The image of such an atom
    // is the atom w shares with the image of another bond mapped there.
    for (int e = 0; e < 2; e++) {
        const int32_t atom = m.ends0[2 * v + e];
        const int32_t c = static_cast<unsigned>(atom) < m.centre_slots0 ? m.centre_at0[atom] : -1;
        if (c < 0)
            continue;
        const int32_t* a = m.stereo0 + STEREO_FIELDS * c;
        int32_t image_atom = -1;
        for (int k = 0; k < 4 && image_atom < 0; k++) {
            const int32_t other = a[1 + k] < 0 || a[1 + k] == v ? -1 : stereo_image(current, level, a[1 + k]);
            if (other >= 0)
                image_atom = shared_atom(m.ends1, static_cast<unsigned>(w), static_cast<unsigned>(other));
        }
        const int32_t d = static_cast<unsigned>(image_atom) < m.centre_slots1 ? m.centre_at1[image_atom] : -1;
        if (d >= 0 && !centre_kept(m, current, level, c, d))
            return false;
    }
    return true;
}
