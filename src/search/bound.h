// The bound: how many more pairs a run of records can still add.
#pragma once

#include "search/bidomain.h"

// Each record adds at most min(left, right_total) pairs, where a taken
// record's left side still counts its taken vertex: that vertex has partners
// left to try, so leaving it out would prune subtrees that hold larger mappings.
template <class Id>
MCIS_HD unsigned record_bound(const bidomain<Id>& b)
{
    const unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
    const unsigned right = b.right_total;
    return left < right ? left : right;
}

// Bound of the run of `length` records that starts at domains[from].
template <class Id>
MCIS_HD unsigned run_bound(const bidomain<Id>* domains, unsigned from, unsigned length)
{
    unsigned bound = 0;
    for (unsigned i = from; i < from + length; i++)
        bound += record_bound(domains[i]);
    return bound;
}

// Bound of the run on top of the stack, whose records have level `level`.
template <class Id>
MCIS_HD unsigned calc_bound(const bidomain<Id>* domains, unsigned count, unsigned level)
{
    unsigned bound = 0;
    for (int i = static_cast<int>(count) - 1; i >= 0 && domains[i].level == level; i--)
        bound += record_bound(domains[i]);
    return bound;
}
