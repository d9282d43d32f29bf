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

#include "search/group_format.h"
#include "search/search_step.h"

// The verbose line of an improvement.
#define IMPROVEMENT_LINE "Th_%d found new solution of size %d"

// Graph inputs as the kernel sees them: the device copies of the matrices.
typedef relation_matrices search_graphs;

// The best mapping of the run: pair i is (pairs[2i], pairs[2i+1]), with room
// for min(n0, n1) pairs. `size` is written after the pairs.
struct best_record {
    unsigned size;
    unsigned thread;
    unsigned* pairs;
};

// The run-wide words every thread reads or raises.
struct run_view {
    unsigned* best_size;     // pruning word, raised after the record
    unsigned* lock;          // guards `best`
    best_record* best;
    const unsigned* cancel;  // non-zero: stop soon
    const unsigned* demand;  // non-zero: idle workers want work
    unsigned budget;         // steps between hand-backs in split_all mode
    bool split_all;
    search_tactics tactics;
};

// One thread's search state, in buffers wherever the backend keeps them:
// a stack of `capacity` records, the mapping (one pair per level) and the
// vertex arrays (n0 and n1 ids).
template <class Id>
struct thread_state {
    bidomain<Id>* domains;
    unsigned domain_count;
    unsigned capacity;
    Id (*current)[2];
    Id* left_vtx;
    Id* right_vtx;
    // Activity scores, n0 for g0 vertices then n1 for g1; null: none. They
    // outlive groups: a thread learns over all the work it takes.
    unsigned* scores;
};

// Steps between two reads of the cancel and demand words.
#define CHECK_INTERVAL 64u

template <class Id>
MCIS_HD void load_group(thread_state<Id>* s, const uchar* group, const search_graphs& g)
{
    s->domain_count = 0;
    read_group(group, s->domains, &s->domain_count, s->current, s->left_vtx, g.n0, s->right_vtx, g.n1);
}

// Publishes current[0 .. size-1] when it beats the run's best. Returns true
// when it did; the sink is told after the lock is released.
template <class Id, class Sink>
MCIS_HD bool publish_if_better(const run_view& run, const thread_state<Id>* s, unsigned size, unsigned thread,
                               Sink& sink)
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

// Writes the runs domains[from .. to-1] bottom first as groups into the sink.
// Runs that cannot beat the best are left out. Returns false, having written
// nothing, when the sink has no room.
template <class Id, class Sink>
MCIS_HD bool hand_back_runs(const thread_state<Id>* s, unsigned from, unsigned to, const run_view& run,
                            const search_graphs& g, Sink& sink)
{
    const unsigned best = shared_word_read(run.best_size);
    unsigned groups = 0, bytes = 0;
    for (unsigned i = from; i < to;) {
        unsigned len = run_length(s->domains, to, i);
        if (s->domains[i].level + run_bound(s->domains, i, len) > best) {
            groups++;
            bytes += group_size<Id>(len, s->domains[i].level, g.n0, g.n1);
        }
        i += len;
    }
    if (groups == 0)
        return true;
    uchar* dst = sink.reserve(groups, bytes);
    if (!dst)
        return false;
    for (unsigned i = from; i < to;) {
        unsigned len = run_length(s->domains, to, i);
        if (s->domains[i].level + run_bound(s->domains, i, len) > best) {
            unsigned n = write_group(dst, s->domains + i, len, s->current, s->left_vtx, g.n0, s->right_vtx, g.n1);
            sink.wrote(dst, n);
            dst += n;
        }
        i += len;
    }
    sink.commit();
    return true;
}

// Gives the bottom run of the stack away when the stack holds more than one
// run, and keeps searching the rest.
template <class Id, class Sink>
MCIS_HD void hand_back_bottom(thread_state<Id>* s, const run_view& run, const search_graphs& g, Sink& sink)
{
    const unsigned len = run_length(s->domains, s->domain_count, 0);
    if (len == s->domain_count)
        return;
    if (!hand_back_runs(s, 0, len, run, g, sink))
        return;
    for (unsigned i = len; i < s->domain_count; i++)
        s->domains[i - len] = s->domains[i];
    s->domain_count -= len;
}

// Runs the thread's search until its stack is empty, it is cancelled, or (in
// split_all mode) it has handed its stack back. Returns the steps taken.
// A sink whose stacks can grow (Sink::growable_stack) is asked for room
// before a split could overflow the stack; other backends give every thread
// a stack that holds the deepest search.
template <class Id, class Sink>
MCIS_HD unsigned long long search_group(thread_state<Id>* s, const run_view& run, const search_graphs& g,
                                        unsigned thread, Sink& sink)
{
    unsigned long long steps = 0;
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
            if (!run.split_all && shared_word_read(run.demand))
                hand_back_bottom(s, run, g, sink);
        }
        unsigned bound;
        if (pop_if_done(s->domains, &s->domain_count, shared_word_read(run.best_size), run.tactics, &bound))
            continue;
        const unsigned level = s->domains[s->domain_count - 1].level;
        unsigned* scores = run.tactics.activity_scores ? s->scores : nullptr;
        if (!branch_on_top(s->domains, &s->domain_count, s->left_vtx, s->right_vtx, s->current, level,
                           run.tactics, scores, scores ? scores + g.n0 : nullptr))
            continue;
        publish_if_better(run, s, level + 1, thread, sink);
        if constexpr (Sink::growable_stack) {
            if (s->domain_count + children_room(g.n0, g.n1, level + 1) > s->capacity)
                sink.grow_stack(s);
        }
        const Id v = s->current[level][0], w = s->current[level][1];
        const unsigned children = generate_next_domains(s->domains, &s->domain_count, level + 1, s->left_vtx,
                                                        s->right_vtx, v, w, shared_word_read(run.best_size), g);
        if (scores) {
            // The bound the pair cost, beyond the one pair it adds.
            const unsigned cost = bound > children ? bound - 1 - children : 0;
            raise_score(scores, g.n0 + g.n1, v, cost);
            raise_score(scores, g.n0 + g.n1, g.n0 + w, cost);
        }
    }
    return steps;
}
