// The branching step that the host driver and the device kernel share.
#pragma once

#include "search/bound.h"
#include "search/choice.h"
#include "search/split.h"

// Branches on the top run of records of level `level`: selects the record,
// takes its left vertex and advances it to the next partner. Returns true when
// the pair (v, w) has been written to current[level]. Returns false when the
// node had no eligible record in connected mode (the top record is popped), or
// when the taken vertex has run out of partners (it then stays unmatched).
template <class Id>
MCIS_HD bool branch_on_top(bidomain<Id>* domains, unsigned* domain_count, Id* left_vtx, Id* right_vtx,
                           Id (*current)[2], unsigned level, bool connected)
{
    select_bidomain(domains, *domain_count, left_vtx, level, connected);
    bidomain<Id>* top = &domains[*domain_count - 1];
    if (connected && level > 0 && !top->adjacent) {
        (*domain_count)--;
        return false;
    }
    Id v = select_next_v(left_vtx, top);
    Id w = advance_partner(right_vtx, top);
    if (w == no_vertex<Id>())
        return false;
    current[level][0] = v;
    current[level][1] = w;
    return true;
}
