// The steps of the search, written once over a layout: the range records
// (range_layout.h, any pair) or the masks (mask_layout.h, pairs of byte
// ids). Both search the same tree, since every rule below is the same code
// and each layout makes the same choices over its own store.
//
// A layout is a state type S (its vertex id type S::id) with a stack
// `domains[0 .. domain_count-1]` of records (each with a level, is_taken,
// is_adjacent, branches_right, is_exhausted and record_bound), the mapping
// `current` (pair i at level i), and these operations:
//   load_group(S*, group, matrices)          the stack := one group's runs
//   top_run(const S*) -> run_span           the top run's start and bound
//   drop_top(S*)                             pops the top record
//   select_top(S*, level, tactics)           the record choice (select_by_key)
//   fix_vertex(S*, record*, tactics)         take_vertex: the fixed vertex
//   next_partner(S*, record*, level, &p)     advance_partner; false when none
//                                            is left (the record is untaken
//                                            again, without its fixed vertex)
//   split_step(S*, level, best, matrices, tactics)  children of the new pair
//   run_group_size, write_run, note_bottom_dropped, group_records_most
//                                            handing runs back as groups
#pragma once

#include "search/bound.h"
#include "search/tactics.h"

// What a search did: its steps (pops and branches) and its branches (the
// nodes that add a pair). Branches do not depend on how the tree is split
// between threads once the best size is fixed.
struct search_counts {
    unsigned long long steps;
    unsigned long long branches;
};

// Where the top run starts and how many more pairs it may add.
struct run_span {
    unsigned start;
    unsigned bound;
};

// What a branching step tells its caller, for searches that do more than
// branch: the host's pruning by symmetry, the proof log. The plain search
// tells nothing.
struct plain_branching {
    // Before an untaken record fixes its vertex.
    template <class State, class Record>
    MCIS_HD void before_take(State*, Record&, unsigned)
    {
    }
    // Whether to try this partner of the fixed vertex (false skips it).
    MCIS_HD bool tries(unsigned, bool) { return true; }
    // The fixed vertex has run out of partners and stays unmatched.
    template <class State, class Record>
    MCIS_HD void exhausted(State*, Record&, unsigned, bool)
    {
    }
};

// Branches on the top run of records of level `level`: selects the record,
// takes its fixed vertex and advances it to the next partner. Returns true
// when the pair (v, w) has been written to current[level]. Returns false when
// the node had no eligible record in connected mode (the top record is
// popped), or when the fixed vertex has run out of partners (it then stays
// unmatched).
template <class State, class Hooks>
MCIS_HD_INLINE bool branch_on_top(State* s, unsigned level, const search_tactics& tactics, Hooks& hooks)
{
    select_top(s, level, tactics);
    auto* top = &s->domains[s->domain_count - 1];
    if (tactics.connected && level > 0 && !is_adjacent(*top)) {
        drop_top(s);
        return false;
    }
    if (!is_taken(*top))
        hooks.before_take(s, *top, level);
    const unsigned fixed = fix_vertex(s, top, tactics);
    const bool right = branches_right(*top);
    unsigned partner;
    do {
        if (!next_partner(s, top, level, &partner)) {
            hooks.exhausted(s, *top, fixed, right);
            return false;
        }
    } while (!hooks.tries(partner, right));
    typedef typename State::id id;
    s->current[level][0] = static_cast<id>(right ? partner : fixed);
    s->current[level][1] = static_cast<id>(right ? fixed : partner);
    return true;
}

template <class State>
MCIS_HD_INLINE bool branch_on_top(State* s, unsigned level, const search_tactics& tactics)
{
    plain_branching plain;
    return branch_on_top(s, level, tactics, plain);
}

// Pops a run's records once its bound can no longer beat the best: the
// whole run with pop_failed_run (its other records would fail one by one),
// else the top record; and pops an exhausted top record. Returns true when
// it popped.
template <class State>
MCIS_HD_INLINE bool pop_if_done(State* s, unsigned best, const search_tactics& tactics)
{
    const auto& top = s->domains[s->domain_count - 1];
    const run_span run = top_run(s);
    if (top.level + run.bound <= best) {
        if (tactics.pop_failed_run)
            s->domain_count = run.start;
        else
            drop_top(s);
        return true;
    }
    if (is_exhausted(top)) {
        drop_top(s);
        return true;
    }
    return false;
}

// The largest mapping size the untried part of a stack may still reach: the
// deepest of level + bound over its runs (0 for an empty stack). A search
// stopped part-way leaves exactly this much undecided.
template <class State>
MCIS_HD unsigned stack_bound(const State* s)
{
    unsigned most = 0;
    for (unsigned i = 0; i < s->domain_count;) {
        const unsigned len = run_length(s->domains, s->domain_count, i);
        const unsigned bound = s->domains[i].level + run_bound(s->domains, i, len);
        most = bound > most ? bound : most;
        i += len;
    }
    return most;
}
