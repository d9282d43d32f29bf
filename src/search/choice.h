// The choice heuristics: which record to branch on, which left vertex, and
// the order of its partners.
#pragma once

#include "search/bidomain.h"

// Moves the eligible record of the top run with the smallest
// max(left_count, right_count), ties to the smallest left vertex id, to the top.
template <class Id>
MCIS_HD void select_bidomain(bidomain<Id>* domains, unsigned count, const Id* left_vtx, unsigned level,
                             bool connected)
{
    unsigned best_size = 0xFFFFFFFFu;
    unsigned best_tie = 0xFFFFFFFFu;
    int best = -1;
    for (int i = static_cast<int>(count) - 1; i >= 0 && domains[i].level == level; i--) {
        const bidomain<Id>& b = domains[i];
        if (connected && level > 0 && !b.adjacent)
            continue;
        unsigned size = b.left_count > b.right_count ? b.left_count : b.right_count;
        unsigned tie = find_min_value(left_vtx, b.left_start, b.left_count);
        if (size < best_size || (size == best_size && tie < best_tie)) {
            best_size = size;
            best_tie = tie;
            best = i;
        }
    }
    int top = static_cast<int>(count) - 1;
    if (best == -1 || best == top)
        return;
    bidomain<Id> t = domains[best];
    domains[best] = domains[top];
    domains[top] = t;
}

// The left vertex to branch on: the one taken earlier, or the smallest of an
// untaken record's left range, which then becomes taken.
template <class Id>
MCIS_HD Id select_next_v(Id* left_vtx, bidomain<Id>* b)
{
    if (is_taken(*b))
        return left_vtx[b->left_start + b->left_count];
    Id v = find_min_value(left_vtx, b->left_start, b->left_count);
    remove_from_domain(left_vtx, &b->left_start, &b->left_count, v);
    b->right_count--;
    return v;
}

// Offset of the taken record's next right candidate, in ascending id order;
// "no vertex" when the candidates are used up, and the record is then
// untaken again.
template <class Id>
MCIS_HD Id select_next_w(const Id* right_vtx, bidomain<Id>* b)
{
    Id offset = index_of_next_smallest(right_vtx, b->right_start, b->right_count + 1u, b->last_w);
    if (offset == no_vertex<Id>())
        b->right_count++;
    return offset;
}

// Advances a taken record to its next pair. Returns the partner w, or "no
// vertex" when the taken vertex has been tried with every partner (it then
// stays unmatched).
template <class Id>
MCIS_HD Id advance_partner(Id* right_vtx, bidomain<Id>* b)
{
    Id offset = select_next_w(right_vtx, b);
    b->last_w = offset;
    if (offset == no_vertex<Id>())
        return offset;
    Id w = right_vtx[b->right_start + offset];
    id_swap(&right_vtx[b->right_start + offset], &right_vtx[b->right_start + b->right_count]);
    b->last_w = w;
    return w;
}
