// Body of the device kernel: one thread searches one subproblem group.
// Built by nvcc for the GPU kernel and by the host compiler for the CPU
// workers; both backends run exactly this code.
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
struct search_graphs {
    const uchar* adjmat0;
    const uchar* adjmat1;
    unsigned n0;
    unsigned n1;
    bool multiway; // relation codes beyond 0 and 1 (labels, directions)
};

// The best mapping of the run. `size` is written after the pairs.
struct best_record {
    unsigned size;
    unsigned thread;
    uchar pairs[MAX_GRAPH_SIZE][2];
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
    bool connected;
};

// One thread's search state. The stack lives wherever the backend keeps it;
// it holds at least stack_capacity_for(min(n0, n1)) records.
struct thread_state {
    bidomain* domains;
    unsigned domain_count;
    uchar current[MAX_GRAPH_SIZE][2];
    uchar left_vtx[MAX_GRAPH_SIZE];
    uchar right_vtx[MAX_GRAPH_SIZE];
};

// Steps between two reads of the cancel and demand words.
#define CHECK_INTERVAL 64u

MCIS_HD void d_generate_next_domains(bidomain* domains, unsigned* domain_count, int new_level, uchar* left_vtx,
                                     uchar* right_vtx, uchar v, uchar w, unsigned inc, const search_graphs& g)
{
    generate_next_domains(domains, domain_count, new_level, left_vtx, right_vtx, v, w, inc, g.adjmat0, g.adjmat1,
                          g.multiway);
}

MCIS_HD void load_group(thread_state* s, const uchar* group, const search_graphs& g)
{
    s->domain_count = 0;
    read_group(group, s->domains, &s->domain_count, s->current, s->left_vtx, g.n0, s->right_vtx, g.n1);
}

// Publishes current[0 .. size-1] when it beats the run's best. Returns true
// when it did (the sink is then told, under the lock).
template <class Sink>
MCIS_HD bool publish_if_better(const run_view& run, const thread_state* s, unsigned size, unsigned thread, Sink& sink)
{
    if (size <= shared_word_read(run.best_size))
        return false;
    bool improved = false;
    spin_lock(run.lock);
    if (size > run.best->size) {
        for (unsigned i = 0; i < size; i++) {
            run.best->pairs[i][0] = s->current[i][0];
            run.best->pairs[i][1] = s->current[i][1];
        }
        run.best->thread = thread;
        publish_fence();
        shared_word_store(&run.best->size, size);
        shared_word_max(run.best_size, size);
        sink.improved(*run.best);
        improved = true;
    }
    spin_unlock(run.lock);
    return improved;
}

// Bound of the run at the top of the stack, or of the run starting at `from`.
MCIS_HD unsigned run_bound(const bidomain* domains, unsigned from, unsigned length)
{
    unsigned bound = 0;
    for (unsigned i = from; i < from + length; i++) {
        const bidomain& b = domains[i];
        unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
        bound += left < b.right_total ? left : b.right_total;
    }
    return bound;
}

// Writes the runs domains[from ..] bottom first as groups into the sink.
// Runs that cannot beat the best are left out. Returns false, having written
// nothing, when the sink has no room.
template <class Sink>
MCIS_HD bool hand_back_runs(const thread_state* s, unsigned from, unsigned to, const run_view& run,
                            const search_graphs& g, Sink& sink)
{
    const unsigned best = shared_word_read(run.best_size);
    unsigned groups = 0, bytes = 0;
    for (unsigned i = from; i < to;) {
        unsigned len = run_length(s->domains, to, i);
        if (s->domains[i].level + run_bound(s->domains, i, len) > best) {
            groups++;
            bytes += group_size(len, s->domains[i].level, g.n0, g.n1);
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
template <class Sink>
MCIS_HD void hand_back_bottom(thread_state* s, const run_view& run, const search_graphs& g, Sink& sink)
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
template <class Sink>
MCIS_HD unsigned long long search_group(thread_state* s, const run_view& run, const search_graphs& g,
                                        unsigned thread, Sink& sink)
{
    unsigned long long steps = 0;
    unsigned until_check = CHECK_INTERVAL;
    unsigned long long next_split = run.budget;
    bidomain* domains = s->domains;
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
        const bidomain& top = domains[s->domain_count - 1];
        const int level = top.level;
        unsigned level_count;
        unsigned bound = calc_bound(domains, s->domain_count, level, &level_count);
        if (level + bound <= shared_word_read(run.best_size) || is_exhausted(top)) {
            s->domain_count--;
            continue;
        }
        if (!branch_on_top(domains, &s->domain_count, s->left_vtx, s->right_vtx, s->current, level, run.connected))
            continue;
        publish_if_better(run, s, static_cast<unsigned>(level + 1), thread, sink);
        d_generate_next_domains(domains, &s->domain_count, level + 1, s->left_vtx, s->right_vtx,
                                s->current[level][0], s->current[level][1], shared_word_read(run.best_size), g);
    }
    return steps;
}
