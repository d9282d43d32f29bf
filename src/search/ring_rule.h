// The rule of whole rings (a molecule's rings matched whole or not at all,
// RDKit's CompleteRingsOnly). On bond graphs whose ring bonds are marked
// (`rings0`, for the first graph: a mapping keeps ring bonds on ring bonds,
// since that is part of the bonds' labels), a mapping may hold a ring bond
// only where it lies on a cycle of the mapped bonds themselves; a path cut
// out of a ring, or a ring bond hanging off a matched ring, breaks it.
//
// Unlike the triangle rule this is no rule of branching: adding bonds can
// close a ring, so a mapping that breaks it may grow into one that keeps it.
// It decides only which mappings may become the best. Invariant: the best
// mapping (and so the size every bound is compared with) always keeps it;
// bounds hold for every mapping, so the largest one that keeps it is still
// found. Only host code runs it: the GPU backend refuses bond graphs.
#pragma once

#include <cstdint>
#include <vector>

#include "search/split.h"

namespace mcis::search {

// Whether pairs 0 .. size-1 of `current` keep the rule: every mapped ring
// bond of g0 lies on a cycle of the mapped bonds. A spanning forest of the
// mapped bonds (over their atoms) leaves each other bond closing a cycle
// with the forest's path between its ends; the bonds on no such cycle are
// the bridges.
template <class Pairs>
bool rings_whole(const relation_matrices& m, const Pairs& current, unsigned size)
{
    if (!m.rings0)
        return true;
    bool any_ring = false;
    for (unsigned i = 0; i < size && !any_ring; i++)
        any_ring = m.rings0[current[i][0]] != 0;
    if (!any_ring)
        return true;
    // The mapped bonds' atoms, numbered 0 .. atoms-1.
    thread_local std::vector<int32_t> atom_of;
    thread_local std::vector<unsigned> end_a, end_b, parent, parent_bond, depth;
    thread_local std::vector<char> on_cycle, in_tree, reached;
    thread_local std::vector<unsigned> todo;
    atom_of.clear();
    end_a.assign(size, 0);
    end_b.assign(size, 0);
    auto number = [&](int32_t atom) {
        for (unsigned k = 0; k < atom_of.size(); k++)
            if (atom_of[k] == atom)
                return k;
        atom_of.push_back(atom);
        return static_cast<unsigned>(atom_of.size() - 1);
    };
    for (unsigned i = 0; i < size; i++) {
        const unsigned v = current[i][0];
        end_a[i] = number(m.ends0[2 * v]);
        end_b[i] = number(m.ends0[2 * v + 1]);
    }
    const unsigned atoms = static_cast<unsigned>(atom_of.size());
    // A forest by search from each atom not reached yet.
    constexpr unsigned none = ~0u;
    parent.assign(atoms, none);
    parent_bond.assign(atoms, none);
    depth.assign(atoms, 0);
    in_tree.assign(size, 0);
    on_cycle.assign(size, 0);
    reached.assign(atoms, 0);
    for (unsigned root = 0; root < atoms; root++) {
        if (reached[root])
            continue;
        reached[root] = 1;
        todo.assign(1, root);
        while (!todo.empty()) {
            const unsigned x = todo.back();
            todo.pop_back();
            for (unsigned i = 0; i < size; i++) {
                if (in_tree[i] || (end_a[i] != x && end_b[i] != x))
                    continue;
                const unsigned y = end_a[i] == x ? end_b[i] : end_a[i];
                if (reached[y])
                    continue;
                reached[y] = 1;
                in_tree[i] = 1;
                parent[y] = x;
                parent_bond[y] = i;
                depth[y] = depth[x] + 1;
                todo.push_back(y);
            }
        }
    }
    // Each bond outside the forest closes a cycle: it and the forest's path
    // between its ends.
    for (unsigned i = 0; i < size; i++) {
        if (in_tree[i])
            continue;
        on_cycle[i] = 1;
        unsigned x = end_a[i], y = end_b[i];
        while (x != y) {
            if (depth[x] < depth[y]) {
                const unsigned t = x;
                x = y;
                y = t;
            }
            on_cycle[parent_bond[x]] = 1;
            x = parent[x];
        }
    }
    for (unsigned i = 0; i < size; i++)
        if (m.rings0[current[i][0]] && !on_cycle[i])
            return false;
    return true;
}

} // namespace mcis::search
