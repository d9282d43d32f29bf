// Body of the device kernel: one thread searches one subproblem group to the
// end. Built by nvcc for the GPU kernel and by the host compiler for the CPU
// grid executor; both backends run exactly this code.
#pragma once

#include "search/batch_format.h"
#include "search/search_step.h"

// "Th_<thread> found new solution of size <size>", printed by a block's publisher.
#define PUBLISHER_LINE "Th_%d found new solution of size %d\n"

// Graph inputs as the kernel sees them: the device copies of the matrices.
struct device_graphs {
    const uchar* adjmat0;
    const uchar* adjmat1;
    unsigned n0;
    unsigned n1;
};

// One thread's search state. The stack lives wherever the backend keeps it
// (global memory on the GPU, a worker's own buffer on the CPU); it holds at
// least stack_capacity_for(min(n0, n1)) records, which no search can exceed.
struct thread_state {
    bidomain* domains;
    unsigned domain_count;
    uchar thread_best;
    uchar current[MAX_GRAPH_SIZE][2];
    uchar incumbent[MAX_GRAPH_SIZE][2];
    uchar left_vtx[MAX_GRAPH_SIZE];
    uchar right_vtx[MAX_GRAPH_SIZE];
};

// The block-shared best size: plain reads (a stale value only prunes less) and
// atomic unsigned maxima.
MCIS_HD unsigned shared_word_read(unsigned* word)
{
#ifdef __CUDA_ARCH__
    return *static_cast<volatile unsigned*>(word);
#else
    return __atomic_load_n(word, __ATOMIC_RELAXED);
#endif
}

MCIS_HD void shared_word_max(unsigned* word, unsigned value)
{
#ifdef __CUDA_ARCH__
    atomicMax(word, value);
#else
    unsigned seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (seen < value
           && !__atomic_compare_exchange_n(word, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
#endif
}

MCIS_HD void d_generate_next_domains(bidomain* domains, unsigned* domain_count, int new_level, uchar* left_vtx,
                                     uchar* right_vtx, uchar v, uchar w, unsigned inc, const device_graphs& g)
{
    generate_next_domains(domains, domain_count, new_level, left_vtx, right_vtx, v, w, inc, g.adjmat0, g.adjmat1);
}

// Loads group t of the batch into s (an empty state). Returns false for a
// thread without a group or whose group holds no record.
MCIS_HD bool load_thread_group(thread_state* s, const uchar* args, const unsigned* args_i, unsigned t,
                               unsigned n_groups, unsigned used_args_size, const device_graphs& g)
{
    s->domain_count = 0;
    s->thread_best = 0;
    if (t >= n_groups)
        return false;
    return read_group(args, args_i, t, n_groups, used_args_size, s->domains, &s->domain_count, s->current,
                      s->left_vtx, g.n0, s->right_vtx, g.n1)
        > 0;
}

// Runs the thread's search until its stack is empty, pruning against the
// block's shared best size, which it raises after every new pair. When cancel
// is given, the search gives up soon after the word becomes non-zero.
// Returns the number of search steps taken.
MCIS_HD unsigned long long search_thread_group(thread_state* s, unsigned* sh_inc, bool connected,
                                               const device_graphs& g, const unsigned* cancel)
{
    unsigned long long steps = 0;
    bidomain* domains = s->domains;
    while (s->domain_count > 0) {
        steps++;
#ifndef __CUDA_ARCH__
        if (cancel && (steps & 1023) == 0 && __atomic_load_n(cancel, __ATOMIC_RELAXED))
            break;
#endif
        const bidomain& top = domains[s->domain_count - 1];
        const int level = top.level;
        unsigned level_count;
        unsigned bound = calc_bound(domains, s->domain_count, level, &level_count);
        if (level + bound <= shared_word_read(sh_inc) || is_exhausted(top)) {
            s->domain_count--;
            continue;
        }
        if (!branch_on_top(domains, &s->domain_count, s->left_vtx, s->right_vtx, s->current, level, connected))
            continue;
        update_incumbent(s->current, s->incumbent, static_cast<uchar>(level + 1), &s->thread_best);
        shared_word_max(sh_inc, s->thread_best);
        d_generate_next_domains(domains, &s->domain_count, level + 1, s->left_vtx, s->right_vtx,
                                s->current[level][0], s->current[level][1], s->thread_best, g);
    }
    (void)cancel;
    return steps;
}
