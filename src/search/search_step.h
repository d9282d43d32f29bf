// The branching step that the host driver and the device kernel share.
#pragma once

#include "search/bound.h"
#include "search/choice.h"
#include "search/split.h"

// What a search did: its steps (pops and branches) and its branches (the
// nodes that add a pair). Branches do not depend on how the tree is split
// between threads once the best size is fixed.
struct search_counts {
    unsigned long long steps;
    unsigned long long branches;
};

// Branches on the top run of records of level `level`: selects the record,
// takes its fixed vertex and advances it to the next partner. Returns true
// when the pair (v, w) has been written to current[level]. Returns false when
// the node had no eligible record in connected mode (the top record is
// popped), or when the fixed vertex has run out of partners (it then stays
// unmatched).
template <class Id>
MCIS_HD bool branch_on_top(bidomain<Id>* domains, unsigned* domain_count, Id* left_vtx, Id* right_vtx,
                           Id (*current)[2], unsigned level, const search_tactics& tactics)
{
    select_bidomain(domains, *domain_count, left_vtx, level, tactics);
    bidomain<Id>* top = &domains[*domain_count - 1];
    if (tactics.connected && level > 0 && !is_adjacent(*top)) {
        (*domain_count)--;
        return false;
    }
    const Id fixed = take_vertex(left_vtx, right_vtx, top, tactics);
    const bool right = branches_right(*top);
    const Id partner = advance_partner(left_vtx, right_vtx, top);
    if (partner == no_vertex<Id>())
        return false;
    current[level][0] = right ? partner : fixed;
    current[level][1] = right ? fixed : partner;
    return true;
}

// The step that pops a run's records once its bound can no longer beat the
// best: the whole run with pop_failed_run (its other records would fail one
// by one), else the top record. Returns true when it popped.
template <class Id>
MCIS_HD bool pop_if_done(const bidomain<Id>* domains, unsigned* domain_count, unsigned best,
                         const search_tactics& tactics)
{
    const bidomain<Id>& top = domains[*domain_count - 1];
    const unsigned start = top_run_start(domains, *domain_count);
    if (top.level + run_bound(domains, start, *domain_count - start) <= best) {
        *domain_count = tactics.pop_failed_run ? start : *domain_count - 1;
        return true;
    }
    if (is_exhausted(top)) {
        (*domain_count)--;
        return true;
    }
    return false;
}
