// The rule by which the host's split skips branches by symmetry, beside
// the automorphisms it reads (symmetry.h). Invariant: a branch is skipped
// only when an automorphism that fixes the node's mapping and keeps its
// free vertices maps it onto a branch that is searched (a partner in the
// orbit of one tried before) or was searched (the images of a fixed vertex
// that stays unmatched), so the best size is never lost. Host only.
#pragma once

#include <algorithm>
#include <vector>

#include "search/range_layout.h"
#include "search/symmetry.h"

namespace mcis::search {

// The automorphisms a node's expansion prunes by, and what it learnt at the
// take of the current fixed vertex: the orbits of each graph's group that
// fixes the mapping and keeps the node's free vertices, whether they prune
// this take (two partners, or the fixed vertex and another of its side, in
// one orbit), and the orbits of the partners tried so far.
struct orbit_pruning {
    graph_symmetry* graphs[2];
    std::vector<int> orbit[2];
    bool symmetric[2] = {false, false};
    bool prunes_take = false;
    // At least half of one side's free vertices lie in orbits of two or more.
    bool widespread = false;
    std::vector<int> tried;
    std::vector<unsigned> orbit_sizes;
    std::vector<unsigned> fixed;
    std::vector<char> free_set;
};

// Computes both graphs' orbits for the run domains[start .. count-1] (all
// untaken) below the mapping current[0 .. level-1].
template <class Id>
void find_orbits(orbit_pruning& p, const bidomain<Id>* domains, unsigned start, unsigned count, const Id (*current)[2],
                 unsigned level, const Id* left_vtx, const Id* right_vtx, const relation_matrices& m)
{
    p.widespread = false;
    for (int side = 0; side < 2; side++) {
        p.symmetric[side] = false;
        if (!p.graphs[side]->has_symmetry())
            continue;
        p.fixed.clear();
        for (unsigned i = 0; i < level; i++)
            p.fixed.push_back(current[i][side]);
        p.free_set.assign(side == 0 ? m.n0 : m.n1, 0);
        const Id* vtx = side == 0 ? left_vtx : right_vtx;
        for (unsigned r = start; r < count; r++) {
            const unsigned first = side == 0 ? domains[r].left_start : domains[r].right_start;
            const unsigned length = side == 0 ? domains[r].left_count : domains[r].right_count;
            for (unsigned i = 0; i < length; i++)
                p.free_set[vtx[first + i]] = 1;
        }
        p.symmetric[side] = p.graphs[side]->orbits(p.fixed, p.free_set, p.orbit[side]);
        if (!p.symmetric[side])
            continue;
        p.orbit_sizes.assign(p.free_set.size(), 0);
        unsigned free_count = 0, moved = 0;
        for (size_t v = 0; v < p.free_set.size(); v++)
            if (p.free_set[v]) {
                free_count++;
                p.orbit_sizes[p.orbit[side][v]]++;
            }
        for (size_t v = 0; v < p.free_set.size(); v++)
            moved += p.free_set[v] && p.orbit_sizes[p.orbit[side][v]] > 1;
        p.widespread = p.widespread || 2 * moved >= free_count;
    }
    p.tried.clear();
}

// Whether the orbits prune the take of record b: some orbit holds two of
// its vertices on one side. Symmetry elsewhere (far from where the search
// branches) is not worth expanding for.
template <class Id>
bool orbits_meet(const orbit_pruning& p, const bidomain<Id>& b, const Id* left_vtx, const Id* right_vtx)
{
    for (int side = 0; side < 2; side++) {
        if (!p.symmetric[side])
            continue;
        const Id* vtx = side == 0 ? left_vtx + b.left_start : right_vtx + b.right_start;
        const unsigned length = side == 0 ? b.left_count : b.right_count;
        for (unsigned i = 0; i < length; i++)
            if (p.orbit[side][vtx[i]] != static_cast<int>(vtx[i]))
                return true; // vtx[i] shares the orbit of a smaller vertex, in the record
    }
    return false;
}

// A fixed vertex that stays unmatched takes its orbit with it: a mapping
// that pairs an image of it is the image of a mapping that pairs it, which
// its partners' branches have searched. Drops the images still in the record.
template <class Id>
void drop_images(const orbit_pruning& p, bidomain<Id>* b, Id fixed, bool right, Id* left_vtx, Id* right_vtx)
{
    const int side = right ? 1 : 0;
    if (!p.symmetric[side])
        return;
    const std::vector<int>& orbit = p.orbit[side];
    Id* vtx = right ? right_vtx : left_vtx;
    Id* start = right ? &b->right_start : &b->left_start;
    Id* count = right ? &b->right_count : &b->left_count;
    for (unsigned i = *count; i-- > 0;) {
        const Id v = vtx[*start + i];
        if (orbit[v] == orbit[fixed]) {
            remove_from_domain(vtx, start, count, v);
            if (right)
                b->right_total--;
        }
    }
}

// The branching step's hooks that prune the fixed vertex's partners by
// symmetry: a partner in the orbit of one already tried leads to an image of
// a subtree already searched.
template <class Id>
struct orbit_branching {
    orbit_pruning& p;
    const relation_matrices& m;

    void before_take(range_state<Id>* s, bidomain<Id>& top, unsigned level)
    {
        find_orbits(p, s->domains, top_run_start(s->domains, s->domain_count), s->domain_count, s->current, level,
                    s->left_vtx, s->right_vtx, m);
        p.prunes_take = orbits_meet(p, top, s->left_vtx, s->right_vtx);
    }
    bool tries(unsigned partner, bool right)
    {
        const int side = right ? 0 : 1; // the partners' graph
        if (!p.symmetric[side])
            return true;
        const int orbit = p.orbit[side][partner];
        if (std::find(p.tried.begin(), p.tried.end(), orbit) != p.tried.end())
            return false;
        p.tried.push_back(orbit);
        return true;
    }
    void exhausted(range_state<Id>* s, bidomain<Id>& top, unsigned fixed, bool right)
    {
        drop_images(p, &top, static_cast<Id>(fixed), right, s->left_vtx, s->right_vtx);
    }
};

} // namespace mcis::search
