// The range layout: each class is a bidomain record whose ranges index into
// the node's two vertex arrays. It holds any pair (labels, directions, ids of
// either width), and it is the layout of groups, so a thread loads and
// writes them as they are. This file gives the layout the operations that
// search_step.h asks of one.
#pragma once

#include "search/bound.h"
#include "search/choice.h"
#include "search/group_format.h"
#include "search/search_step.h"
#include "search/split.h"
#include "search/tactics.h"

// A search over range records, in buffers wherever its owner keeps them: a
// stack of `capacity` records, the mapping (one pair per level) and the
// vertex arrays (n0 and n1 ids). The search reads the records of the stack's
// top run only; the arrays hold every vertex once.
template <class Id>
struct range_state {
    typedef Id id;
    bidomain<Id>* domains;
    unsigned domain_count;
    unsigned capacity;
    Id (*current)[2];
    Id* left_vtx;
    Id* right_vtx;
};

template <class Id>
MCIS_HD void load_group(range_state<Id>* s, const uchar* group, const relation_matrices& g)
{
    s->domain_count = 0;
    read_group(group, s->domains, &s->domain_count, s->current, s->left_vtx, g.n0, s->right_vtx, g.n1);
}

template <class Id>
MCIS_HD run_span top_run(const range_state<Id>* s)
{
    const unsigned start = top_run_start(s->domains, s->domain_count);
    return run_span{start, run_bound(s->domains, start, s->domain_count - start)};
}

template <class Id>
MCIS_HD void drop_top(range_state<Id>* s)
{
    s->domain_count--;
}

template <class Id>
MCIS_HD void select_top(range_state<Id>* s, unsigned level, const search_tactics& tactics)
{
    select_bidomain(s->domains, s->domain_count, s->left_vtx, level, tactics);
}

template <class Id>
MCIS_HD unsigned fix_vertex(range_state<Id>* s, bidomain<Id>* top, const search_tactics& tactics)
{
    return take_vertex(s->left_vtx, s->right_vtx, top, tactics);
}

template <class Id>
MCIS_HD bool next_partner(range_state<Id>* s, bidomain<Id>* top, unsigned, unsigned* partner)
{
    const Id p = advance_partner(s->left_vtx, s->right_vtx, top);
    *partner = p;
    return p != no_vertex<Id>();
}

template <class Id>
MCIS_HD void split_step(range_state<Id>* s, unsigned level, unsigned best_size, const relation_matrices& g,
                        const search_tactics&)
{
    generate_next_domains(s->domains, &s->domain_count, level + 1, s->left_vtx, s->right_vtx, s->current[level][0],
                          s->current[level][1], best_size, g, top_run(s).bound);
}

template <class Id>
MCIS_HD unsigned run_group_size(const range_state<Id>*, unsigned records, unsigned level, const relation_matrices& g)
{
    return group_size<Id>(records, level, g.n0, g.n1);
}

// Consecutive runs share the vertex arrays: a group may hold several.
template <class Id>
MCIS_HD unsigned group_records_most(const range_state<Id>*, const relation_matrices& g)
{
    return max_group_records<Id>(g.n0 < g.n1 ? g.n0 : g.n1);
}

// Writes the runs of domains[from .. from+length-1] as one group.
template <class Id>
MCIS_HD unsigned write_run(uchar* dst, const range_state<Id>* s, unsigned from, unsigned length,
                           const relation_matrices& g)
{
    return write_group(dst, s->domains + from, length, s->current, s->left_vtx, g.n0, s->right_vtx, g.n1);
}

template <class Id>
MCIS_HD void note_bottom_dropped(range_state<Id>*, unsigned)
{
}
