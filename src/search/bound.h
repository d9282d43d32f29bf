// The bound: how many more pairs a run of records can still add.
#pragma once

#include "search/bidomain.h"

// Each record adds at most min(left, right_total) pairs, where a taken
// record's left side still counts the pair it is trying: its fixed vertex has
// partners left to try, so leaving it out would prune subtrees that hold
// larger mappings. (Taken on either side, both counts are one short.)
template <class Id>
MCIS_HD unsigned record_bound(const bidomain<Id>& b)
{
    const unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
    const unsigned right = b.right_total;
    return left < right ? left : right;
}

// Bound of the run of `length` records that starts at domains[from]
// (records of any kind with a record_bound).
template <class Record>
MCIS_HD unsigned run_bound(const Record* domains, unsigned from, unsigned length)
{
    unsigned bound = 0;
    for (unsigned i = from; i < from + length; i++)
        bound += record_bound(domains[i]);
    return bound;
}
