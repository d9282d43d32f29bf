// Body of the device kernel: one thread searches one subproblem group.
// Built by nvcc for the GPU kernel and by the host compiler for the CPU
// workers; both backends run exactly this code, for each vertex id type.
//
// Every thread prunes against the run's one best size. An improving mapping
// is written to the run's best record under a lock, and only then is the
// size word raised, so whatever a stop interrupts, the record holds a valid
// mapping as large as anything found.
//
// A thread hands work back through a sink: at the step budget (the GPU's
// protocol, which lets a launch end) it writes every run of its stack as a
// group and stops; on demand (idle CPU workers) it gives away the bottom run,
// the largest piece of untried work, and carries on with the rest.
#pragma once

#include "search/mask_layout.h"
#include "search/range_layout.h"
#include "search/search_step.h"
#include "search/ring_rule.h"
#include "search/pair_rules.h"

// The verbose line of an improvement.
#define IMPROVEMENT_LINE "Th_%d found new solution of size %d"

// The best mapping of the run: pair i is (pairs[2i], pairs[2i+1]), with room
// for min(n0, n1) pairs. `size` is written after the pairs.
struct best_record {
    unsigned size;
    unsigned thread;
    unsigned* pairs;
};

// The run-wide words every thread reads or raises.
struct run_view {
    unsigned* best_size; // pruning word, raised after the record
    unsigned* lock;      // guards `best`
    best_record* best;
    const unsigned* cancel; // non-zero: stop soon
    const unsigned* demand; // DEMAND_BOTTOM: idle workers want work; DEMAND_ALL: hand everything back
    unsigned budget;        // steps between hand-backs in split_all mode
    bool split_all;
    search_tactics tactics;
    unsigned single_runs; // bottom runs a whole hand-back writes as groups of their own
};

// Steps between two reads of the cancel and demand words.
#define CHECK_INTERVAL 64u

// Values of the demand word: give the bottom run to an idle worker, or
// write the whole stack back and stop (the run is handing its tree back).
#define DEMAND_BOTTOM 1u
#define DEMAND_ALL 2u

// Publishes current[0 .. size-1] when it beats the run's best. Returns true
// when it did; the sink is told after the lock is released.
template <class State, class Sink>
MCIS_HD bool publish_if_better(const run_view& run, const State* s, unsigned size, unsigned thread, Sink& sink)
{
    if (size <= shared_word_read(run.best_size))
        return false;
    bool improved = false;
    spin_lock(run.lock);
    if (size > run.best->size) {
        for (unsigned i = 0; i < size; i++) {
            run.best->pairs[2 * i] = s->current[i][0];
            run.best->pairs[2 * i + 1] = s->current[i][1];
        }
        run.best->thread = thread;
        publish_fence();
        shared_word_store(&run.best->size, size);
        shared_word_max(run.best_size, size);
        improved = true;
    }
    spin_unlock(run.lock);
    if (improved)
        sink.improved();
    return improved;
}

// Where the group that starts at domains[from] ends, in a hand-back of
// domains[.. to-1] whose `written` groups so far came from lower runs. The
// bottom `single` runs go one a group, the largest pieces of work, for
// whoever takes work next; the runs above them together, as many as fit in
// a group when the layout's groups may hold several (each group holds both
// vertex arrays, and a large pair's stack has thousands of levels). Runs
// that cannot beat the best are left out at the top; within a group they
// cost their records only (the search pops them). Both passes of a
// hand-back make the same cuts.
template <class State>
MCIS_HD unsigned hand_back_group_end(const State* s, unsigned from, unsigned to, unsigned written, unsigned single,
                                     unsigned best, const relation_matrices& g)
{
    unsigned end = from + run_length(s->domains, to, from);
    const unsigned most = group_records_most(s, g);
    if (written < single || most == 0)
        return end;
    for (unsigned i = end; i < to;) {
        const unsigned len = run_length(s->domains, to, i);
        if (i + len - from > most)
            break;
        i += len;
        if (s->domains[i - len].level + run_bound(s->domains, i - len, len) > best)
            end = i;
    }
    return end;
}

// The start of the first run at or above domains[i] (below `to`) that can
// beat the best, or `to`.
template <class State>
MCIS_HD unsigned next_run_beating(const State* s, unsigned i, unsigned to, unsigned best)
{
    while (i < to) {
        const unsigned len = run_length(s->domains, to, i);
        if (s->domains[i].level + run_bound(s->domains, i, len) > best)
            return i;
        i += len;
    }
    return to;
}

// Writes the runs domains[from .. to-1] bottom first as groups into the sink.
// Runs that cannot beat the best are left out. Returns false, having written
// nothing, when the sink has no room.
template <class State, class Sink>
MCIS_HD bool hand_back_runs(const State* s, unsigned from, unsigned to, const run_view& run, const relation_matrices& g,
                            Sink& sink)
{
    const unsigned best = shared_word_read(run.best_size);
    unsigned groups = 0, bytes = 0;
    for (unsigned i = next_run_beating(s, from, to, best), end; i < to; i = next_run_beating(s, end, to, best)) {
        end = hand_back_group_end(s, i, to, groups++, run.single_runs, best, g);
        bytes += run_group_size(s, end - i, s->domains[end - 1].level, g);
    }
    if (groups == 0)
        return true;
    uchar* dst = sink.reserve(groups, bytes);
    if (!dst)
        return false;
    unsigned written = 0;
    for (unsigned i = next_run_beating(s, from, to, best), end; i < to; i = next_run_beating(s, end, to, best)) {
        end = hand_back_group_end(s, i, to, written++, run.single_runs, best, g);
        const unsigned n = write_run(dst, s, i, end - i, g);
        sink.wrote(dst, n);
        dst += n;
    }
    sink.commit();
    return true;
}

// Gives the bottom run of the stack away when the stack holds more than one
// run, and keeps searching the rest.
template <class State, class Sink>
MCIS_HD void hand_back_bottom(State* s, const run_view& run, const relation_matrices& g, Sink& sink)
{
    const unsigned len = run_length(s->domains, s->domain_count, 0);
    if (len == s->domain_count)
        return;
    if (!hand_back_runs(s, 0, len, run, g, sink))
        return;
    for (unsigned i = len; i < s->domain_count; i++)
        s->domains[i - len] = s->domains[i];
    s->domain_count -= len;
    note_bottom_dropped(s, len);
}

// Runs the thread's search, over either layout, until its stack is empty, it is cancelled, or it
// has handed its stack back (in split_all mode at the budget, or when the
// demand word asks for everything).
// A sink whose stacks can grow (Sink::growable_stack) is asked for room
// before a split could overflow the stack; other backends give every thread
// a stack that holds the deepest search.
template <class State, class Sink>
MCIS_HD search_counts search_group(State* s, const run_view& run, const relation_matrices& g, unsigned thread,
                                   Sink& sink)
{
    unsigned long long steps = 0, branches = 0;
    unsigned until_check = CHECK_INTERVAL;
    unsigned long long next_split = run.budget;
    while (s->domain_count > 0) {
        // After `budget` steps, never before the first: every group makes progress.
        if (run.split_all && steps == next_split) {
            next_split += run.budget;
            if (hand_back_runs(s, 0, s->domain_count, run, g, sink)) {
                s->domain_count = 0;
                break;
            }
        }
        steps++;
        if (--until_check == 0) {
            until_check = CHECK_INTERVAL;
            if (shared_word_read(run.cancel))
                break;
            const unsigned demand = shared_word_read(run.demand);
            if (demand == DEMAND_ALL && hand_back_runs(s, 0, s->domain_count, run, g, sink)) {
                s->domain_count = 0;
                break;
            }
            if (demand == DEMAND_BOTTOM && !run.split_all)
                hand_back_bottom(s, run, g, sink);
            if constexpr (Sink::counts_live)
                sink.counted(CHECK_INTERVAL);
        }
        if (pop_if_done(s, shared_word_read(run.best_size), run.tactics))
            continue;
        const unsigned level = s->domains[s->domain_count - 1].level;
        if (!branch_on_top(s, level, run.tactics))
            continue;
        branches++;
        if (g.pair_rules && !pair_keeps_rules(g, s->current, level))
            continue; // the pair breaks a molecule's rule: a branch with no node
#if !defined(__CUDA_ARCH__)
        if (!g.rings0 || mcis::search::rings_whole(g, s->current, level + 1)) // whole rings: only such a best
#endif
            publish_if_better(run, s, level + 1, thread, sink);
        if constexpr (Sink::growable_stack) {
            if (s->domain_count + children_room(g.n0, g.n1, level + 1) > s->capacity)
                sink.grow_stack(s);
        }
        split_step(s, level, shared_word_read(run.best_size), g, run.tactics);
    }
    return search_counts{steps, branches};
}
