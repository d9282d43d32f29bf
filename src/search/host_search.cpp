/*
 * Runs a depth-first branch and bound on a manual stack of domains and hands the nodes that reach
 * __gpu_level pairs to the device in batches. mcs seeds the stack through push_roots, then prunes,
 * branches on or packs the node on top until the stack is empty or time runs out. write_group
 * moves a node's records from the stack into the batch, and flush_batch launches it. Host search
 * and launches are given the same incumbent, whose size is the bound a node must beat.
 */
#include "search/host_search.h"

#include <cstdlib>

#include "gpu/dispatch.h"
#include "run/run_state.h"
#include "search/batch_format.h"
#include "search/search_step.h"

// Sizes the batch records when mcs starts and is compared at each node, so it must not change
// during a search.
int __gpu_level = 5;

timespec now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

double compute_elapsed_sec(timespec t)
{
    timespec n = now();
    // The nanosecond part may be negative and still sums correctly: from 1.9 s to 2.1 s gives 1 -
    // 0.8 = 0.2.
    return static_cast<double>(n.tv_sec - t.tv_sec) + static_cast<double>(n.tv_nsec - t.tv_nsec) / 1e9;
}

void* safe_realloc(void* p, uint32_t size)
{
    void* q = realloc(p, size);
    if (!q)
        exit(255);
    return q;
}

static void h_generate_next_domains(bidomain* domains, unsigned* domain_count, int new_level, uchar* left_vtx,
                                    uchar* right_vtx, uchar v, uchar w, unsigned inc)
{
    generate_next_domains(domains, domain_count, new_level, left_vtx, right_vtx, v, w, inc, adjmat0, adjmat1);
}

// Pushes one root per self-loop label that occurs in both graphs, so that the
// search only pairs vertices with equal labels. Without self-loops this is the
// single root over all vertices, with the vertex arrays left as the identity.
static void push_roots(bidomain* domains, unsigned* domain_count, uchar* left_vtx, uchar* right_vtx)
{
    // Looped vertices end up first: with n0 = 5 and two looped, their root starts at 0 and the
    // other root at 2 with length 3.
    uchar left_looped = partition(left_vtx, 0, n0, label0);
    uchar right_looped = partition(right_vtx, 0, n1, label1);
    if (n0 > left_looped && n1 > right_looped)
        add_bidomain(domains, domain_count, left_looped, right_looped, static_cast<uchar>(n0 - left_looped),
                     static_cast<uchar>(n1 - right_looped), 0, 0);
    if (left_looped && right_looped)
        add_bidomain(domains, domain_count, 0, 0, left_looped, right_looped, 0, 0);
}

struct batch_buffer {
    uchar* args;
    // Counted in records, whereas total_args_size and the offsets in args_i are in bytes.
    uint32_t args_capacity;
    uint32_t total_args_size;
    uint32_t record_size;
    unsigned n_args;
    unsigned n_groups;
    unsigned args_i[GROUPS_PER_BATCH];
};

static void flush_batch(batch_buffer* b, uchar (*incumbent)[2], uchar* incumbent_size)
{
    launch_kernel(b->args, b->n_groups, static_cast<uchar>(b->record_size), b->args_i, incumbent, incumbent_size,
                  b->total_args_size, b->n_args * b->record_size);
    // Only the counters are reset; the buffer and its capacity serve the next batch.
    b->n_groups = 0;
    b->n_args = 0;
}

// Writes the node's level_count records on top of the stack as one group and pops them.
static void write_group(batch_buffer* b, bidomain* domains, unsigned* domain_count, unsigned level_count,
                        const uchar (*current)[2], const uchar* left_vtx, const uchar* right_vtx)
{
    if (b->n_args + level_count > b->args_capacity) {
        b->args_capacity = b->n_args + level_count;
        b->total_args_size = b->args_capacity * b->record_size;
        b->args = static_cast<uchar*>(safe_realloc(b->args, b->total_args_size));
    }
    // Taken before the loop advances n_args: after a group of 3 records of 40 bytes, the next one
    // starts at byte 120.
    b->args_i[b->n_groups] = b->n_args * b->record_size;
    for (unsigned k = 0; k < level_count; k++) {
        write_subproblem_record(b->args + b->n_args * b->record_size, domains[*domain_count - 1], current, left_vtx,
                                n0, right_vtx, n1);
        b->n_args++;
        (*domain_count)--;
    }
    b->n_groups++;
}

void mcs(uchar (*incumbent)[2], uchar* incumbent_size)
{
    const timespec host_start = now();
    const double kernel_before = stats.kernel_seconds + stats.transfer_seconds;
    uchar current[MAX_GRAPH_SIZE][2];
    bidomain domains[MAX_DOMAINS];
    unsigned domain_count = 0;
    uchar left_vtx[MAX_GRAPH_SIZE];
    uchar right_vtx[MAX_GRAPH_SIZE];
    for (int i = 0; i < n0; i++)
        left_vtx[i] = static_cast<uchar>(i);
    for (int i = 0; i < n1; i++)
        right_vtx[i] = static_cast<uchar>(i);
    push_roots(domains, &domain_count, left_vtx, right_vtx);

    static batch_buffer batch; // the group offsets alone are 128 KiB
    // The batch is static and keeps its values between calls, so each field used below is set
    // again.
    batch.args_capacity = 65536;
    batch.record_size = subproblem_record_size(static_cast<unsigned>(__gpu_level), n0, n1);
    batch.total_args_size = batch.args_capacity * batch.record_size;
    batch.args = static_cast<uchar*>(safe_realloc(nullptr, batch.total_args_size));
    batch.n_args = 0;
    batch.n_groups = 0;

    while (domain_count > 0) {
        stats.host_nodes++;
        if (arguments.timeout != 0 && compute_elapsed_sec(start) > static_cast<double>(arguments.timeout)) {
            // Doubles as the time-out mark that is tested after the loop.
            arguments.timeout = -1;
            break;
        }
        const bidomain& top = domains[domain_count - 1];
        const int level = top.level;
        unsigned level_count;
        unsigned bound = calc_bound(domains, domain_count, level, &level_count);
        // A node that can at best tie is dropped: level 4 with bound 6 loses to an incumbent of
        // 10. Only the top record is popped, and the rest are judged again on the next turn.
        if (bound + level <= *incumbent_size || is_exhausted(top)) {
            domain_count--;
            continue;
        }
        if (level == __gpu_level) {
            write_group(&batch, domains, &domain_count, level_count, current, left_vtx, right_vtx);
            if (batch.n_groups == GROUPS_PER_BATCH)
                flush_batch(&batch, incumbent, incumbent_size);
            continue;
        }
        if (!branch_on_top(domains, &domain_count, left_vtx, right_vtx, current, level, arguments.connected))
            continue;
        // Comes before the children are generated, so that they are already held against the new
        // size.
        update_incumbent(current, incumbent, static_cast<uchar>(level + 1), incumbent_size);
        h_generate_next_domains(domains, &domain_count, level + 1, left_vtx, right_vtx, current[level][0],
                                current[level][1], *incumbent_size);
    }
    // After a time-out the buffered groups are dropped.
    if (arguments.timeout != -1 && batch.n_groups != 0)
        flush_batch(&batch, incumbent, incumbent_size);
    free(batch.args);
    batch.args = nullptr;
    // Subtracts the kernel and transfer time added during this call: 10 s elapsed with 7 s of it
    // on the device counts as 3 s of host time.
    stats.host_seconds += compute_elapsed_sec(host_start) - (stats.kernel_seconds + stats.transfer_seconds - kernel_before);
}
