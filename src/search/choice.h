// The choice heuristics: which record to branch on, which of its vertices to
// fix, and the order of that vertex's partners.
#pragma once

#include "search/bidomain.h"
#include "search/tactics.h"

// The record choice of every layout: moves the eligible record of the top
// run with the smallest key to the top, ties to the topmost. A layout's key
// orders by max(left, right) (without the pair a taken record is trying),
// then by the smallest left vertex id. A taken top record is always the one
// chosen (its counts are one below what they were when it was chosen); with
// skip_forced_choice it is kept unscanned.
template <class Record, class Key>
MCIS_HD void select_by_key(Record* domains, unsigned count, unsigned level, const search_tactics& tactics, Key key)
{
    const int top = static_cast<int>(count) - 1;
    if (tactics.skip_forced_choice && (is_taken(domains[top]) || top == 0 || domains[top - 1].level != level))
        return;
    unsigned best_key = 0xFFFFFFFFu;
    int best = -1;
    for (int i = top; i >= 0 && domains[i].level == level; i--) {
        const Record& b = domains[i];
        if (tactics.connected && level > 0 && !is_adjacent(b))
            continue;
        const unsigned k = key(b);
        best = k < best_key ? i : best;
        best_key = k < best_key ? k : best_key;
    }
    if (best == -1 || best == top)
        return;
    Record t = domains[best];
    domains[best] = domains[top];
    domains[top] = t;
}

// select_by_key over range records (ids below 2^16, so size and tie fit one key).
template <class Id>
MCIS_HD void select_bidomain(bidomain<Id>* domains, unsigned count, const Id* left_vtx, unsigned level,
                             const search_tactics& tactics)
{
    select_by_key(domains, count, level, tactics, [left_vtx](const bidomain<Id>& b) {
        const unsigned size = b.left_count > b.right_count ? b.left_count : b.right_count;
        return size << 16 | find_min_value(left_vtx, b.left_start, b.left_count);
    });
}

// Takes an untaken record: fixes the smallest vertex of its left range, or of
// its right range when smaller_side is on and that side is the smaller, and
// reserves the slot behind the other range for the partners. Returns the
// fixed vertex; a taken record returns the vertex it fixed before.
// take_given_vertex fixes vertex v of the left range, or of the right one.
template <class Id>
MCIS_HD Id take_given_vertex(Id* left_vtx, Id* right_vtx, bidomain<Id>* b, Id v, bool right)
{
    if (right) {
        remove_from_domain(right_vtx, &b->right_start, &b->right_count, v);
        b->left_count--;
        b->flags = static_cast<Id>(b->flags | DOMAIN_BRANCH_RIGHT);
    } else {
        remove_from_domain(left_vtx, &b->left_start, &b->left_count, v);
        b->right_count--;
    }
    return v;
}

template <class Id>
MCIS_HD Id take_vertex(Id* left_vtx, Id* right_vtx, bidomain<Id>* b, const search_tactics& tactics)
{
    if (is_taken(*b))
        return branches_right(*b) ? right_vtx[b->right_start + b->right_count]
                                  : left_vtx[b->left_start + b->left_count];
    if (tactics.smaller_side && b->right_count < b->left_count)
        return take_given_vertex(left_vtx, right_vtx, b, find_min_value(right_vtx, b->right_start, b->right_count),
                                 true);
    return take_given_vertex(left_vtx, right_vtx, b, find_min_value(left_vtx, b->left_start, b->left_count), false);
}

// Advances a taken record to its fixed vertex's next partner, in ascending id
// order, and swaps it into the slot behind the partners' range. Returns the
// partner, or "no vertex" when every partner has been tried: the record is
// then untaken again, without its fixed vertex, which stays unmatched.
template <class Id>
MCIS_HD Id advance_partner(Id* left_vtx, Id* right_vtx, bidomain<Id>* b)
{
    const bool right = branches_right(*b);
    Id* vtx = right ? left_vtx : right_vtx;
    const unsigned start = right ? b->left_start : b->right_start;
    Id* count = right ? &b->left_count : &b->right_count;
    const Id offset = index_of_next_smallest(vtx, start, *count + 1u, b->last_partner);
    if (offset == no_vertex<Id>()) {
        (*count)++;
        b->last_partner = no_vertex<Id>();
        if (right) {
            b->right_total--;
            b->flags = static_cast<Id>(b->flags & ~DOMAIN_BRANCH_RIGHT);
        }
        return offset;
    }
    const Id partner = vtx[start + offset];
    id_swap(&vtx[start + offset], &vtx[start + *count]);
    b->last_partner = partner;
    return partner;
}
