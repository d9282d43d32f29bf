// The mask layout: each class as two bit masks of W words (masks.h), for
// pairs of byte ids. This file gives the layout the operations that
// search_step.h asks of one. The state keeps each level's run start and
// bound beside the stack (run_start, run_sum): the operations that change a
// run's records keep run_sum equal to the run's bound.
#pragma once

#include "search/count_filter.h"
#include "search/edge_count.h"
#include "search/masks.h"
#include "search/reach_filter.h"
#include "search/range_layout.h"

template <unsigned W>
MCIS_HD void load_group(mask_state<W>* s, const uchar* group, const relation_matrices& g)
{
    s->domain_count = 0;
    read_group_masks(group, s->domains, &s->domain_count, s->current, g.n0, g.n1);
    note_runs(s);
}

template <unsigned W>
MCIS_HD run_span top_run(const mask_state<W>* s)
{
    const unsigned level = s->domains[s->domain_count - 1].level;
    return run_span{s->run_start[level], s->run_sum[level]};
}

template <unsigned W>
MCIS_HD void drop_top(mask_state<W>* s)
{
    const mask_domain<W>& top = s->domains[--s->domain_count];
    s->run_sum[top.level] -= record_bound(top);
}

template <unsigned W>
MCIS_HD void select_top(mask_state<W>* s, unsigned level, const search_tactics& tactics)
{
    select_mask_domain(s->domains, s->domain_count, level, tactics);
}

template <unsigned W>
MCIS_HD unsigned fix_vertex(mask_state<W>*, mask_domain<W>* top, const search_tactics& tactics)
{
    return take_mask_vertex(top, tactics);
}

template <unsigned W>
MCIS_HD bool next_partner(mask_state<W>* s, mask_domain<W>* top, unsigned level, unsigned* partner)
{
    const unsigned before = record_bound(*top);
    *partner = advance_mask_partner(top);
    if (*partner != 0xFF)
        return true;
    s->run_sum[level] -= before - record_bound(*top); // the fixed vertex is gone
    return false;
}

// The node filters on the run that the split of `level - 1` has just
// pushed, in turn: the count filter, then in connected mode the reach. The
// run is popped when one fails.
template <unsigned W>
MCIS_HD void filter_new_run(mask_state<W>* s, unsigned level, unsigned best_size, const relation_matrices& g,
                            const search_tactics& tactics)
{
    const unsigned start = s->run_start[level];
    unsigned length = s->domain_count - start, sum = s->run_sum[level];
    bool alive = true;
    if (tactics.count_filter)
        alive = filter_node<W>(s->domains + start, &length, &sum, level, best_size, g.rows0, g.rows1);
    if (alive && tactics.connected && tactics.reach)
        alive = reach_filter<W>(s->domains + start, &length, &sum, level, best_size, g.rows0, g.rows1);
    s->domain_count = alive ? start + length : start;
    s->run_sum[level] = sum;
}

// The split by the pair just added at `level`, then the count filter, in
// connected mode the reach (reach_filter.h), and the edge count on the
// children (the filters first: they are cheaper, and they may leave fewer
// vertices to count); a run of children that can beat best_size becomes the
// top run.
template <unsigned W>
MCIS_HD void split_step(mask_state<W>* s, unsigned level, unsigned best_size, const relation_matrices& g,
                        const search_tactics& tactics)
{
    const unsigned start = s->domain_count;
    const unsigned v = s->current[level][0], w = s->current[level][1];
    const unsigned sum =
        g.mask_planes > 1
            ? split_masks<W, true>(s->domains, &s->domain_count, level + 1, v, w, best_size, s->run_sum[level], g)
            : split_masks<W, false>(s->domains, &s->domain_count, level + 1, v, w, best_size, s->run_sum[level], g);
    if (s->domain_count == start)
        return;
    s->run_start[level + 1] = start;
    s->run_sum[level + 1] = sum;
    filter_new_run(s, level + 1, best_size, g, tactics);
    if (tactics.edge_count && s->domain_count > start
        && !edge_count_filter<W>(s->domains + start, s->domain_count - start, s->run_sum[level + 1], level + 1,
                                 best_size, g.rows0, g.rows1))
        s->domain_count = start;
}

template <unsigned W>
MCIS_HD unsigned run_group_size(const mask_state<W>*, unsigned records, unsigned level, const relation_matrices& g)
{
    return group_size<uchar>(records, level, g.n0, g.n1);
}

// A group holds one run: its records' sets become ranges of their own, and
// a run's sets are not ranges of those below it.
template <unsigned W>
MCIS_HD unsigned group_records_most(const mask_state<W>*, const relation_matrices&)
{
    return 0;
}

template <unsigned W>
MCIS_HD unsigned write_run(uchar* dst, const mask_state<W>* s, unsigned from, unsigned length,
                           const relation_matrices& g)
{
    return write_group_masks(dst, s->domains + from, length, s->current, g.n0, g.n1);
}

// After the bottom `records` records have left the stack.
template <unsigned W>
MCIS_HD void note_bottom_dropped(mask_state<W>* s, unsigned records)
{
    for (unsigned level = s->domains[0].level; level <= s->domains[s->domain_count - 1].level; level++)
        s->run_start[level] -= records;
}
