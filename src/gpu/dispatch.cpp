/*
 * Puts both graphs into device symbols, then runs batches of subproblem groups against them. The
 * graphs have to be uploaded before the first launch, since the launch parameters carry no
 * matrices. Each launch_kernel call is a full round trip: it allocates buffers, uploads the batch,
 * launches, waits, copies the block results back and merges them into the caller's incumbent.
 * Times and counts add up in the shared stats, and a timeout is passed on through the shared
 * arguments.
 */
#include "gpu/dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/check.h"
#include "run/run_state.h"
#include "search/batch_format.h"
#include "search/host_search.h"

void move_graphs_to_gpu(const graph_s* g0, const graph_s* g1)
{
    // The vertex counts travel as single bytes, while the matrices below are copied at their full
    // fixed size whatever n is, so the row stride stays MAX_GRAPH_SIZE.
    CheckCudaErrorAux("main", 387, "cudaMemcpyToSymbol(d_n0, &g0->n, sizeof(uchar))",
                      dev_memcpy_to_symbol(SYMBOL_N0, &g0->n, sizeof(uchar)));
    CheckCudaErrorAux("main", 388, "cudaMemcpyToSymbol(d_n1, &g1->n, sizeof(uchar))",
                      dev_memcpy_to_symbol(SYMBOL_N1, &g1->n, sizeof(uchar)));
    CheckCudaErrorAux("main", 389, "cudaMemcpyToSymbol(d_adjmat0, adjmat0, MAX_GRAPH_SIZE*MAX_GRAPH_SIZE)",
                      dev_memcpy_to_symbol(SYMBOL_ADJMAT0, adjmat0, MAX_GRAPH_SIZE * MAX_GRAPH_SIZE));
    CheckCudaErrorAux("main", 390, "cudaMemcpyToSymbol(d_adjmat1, adjmat1, MAX_GRAPH_SIZE*MAX_GRAPH_SIZE)",
                      dev_memcpy_to_symbol(SYMBOL_ADJMAT1, adjmat1, MAX_GRAPH_SIZE * MAX_GRAPH_SIZE));
}

// The incumbent and its size are both input and output: the size seeds the kernel's pruning, and
// both are overwritten when a block finds something larger. args must hold total_args_size
// readable bytes.
void launch_kernel(uchar* args, unsigned n_groups, uchar record_size, unsigned* args_i, uchar (*incumbent)[2],
                   uchar* incumbent_size, unsigned total_args_size, unsigned used_args_size)
{
    const timespec transfer_start = now();
    // Each of the N_BLOCKS blocks has one slot of this size; block b starts at byte b *
    // max_sol_size, on the device and in the host copy alike.
    const unsigned max_sol_size = solution_slot_size(n0, n1);
    uchar* host_solutions = static_cast<uchar*>(malloc(N_BLOCKS * max_sol_size));
    if (!host_solutions)
        exit(255);
    dev_event stop;
    uchar* device_args;
    uchar* device_solutions;
    unsigned* device_args_i;

    CheckCudaErrorAux("main", 469, "cudaEventCreate(&stop)", dev_event_create(&stop));
    CheckCudaErrorAux("main", 471, "cudaMalloc(&device_args, total_args_size * sizeof *device_args)",
                      dev_malloc(reinterpret_cast<void**>(&device_args), total_args_size));
    CheckCudaErrorAux("main", 472, "cudaMalloc(&device_solutions, N_BLOCKS * max_sol_size * sizeof *device_solutions)",
                      dev_malloc(reinterpret_cast<void**>(&device_solutions), N_BLOCKS * max_sol_size));
    CheckCudaErrorAux("main", 475,
                      "cudaMemcpy(device_args, args, total_args_size * sizeof *device_args, cudaMemcpyHostToDevice)",
                      dev_memcpy_to_device(device_args, args, total_args_size));
    // The index array has a fixed length of GROUPS_PER_BATCH entries and is copied whole, so
    // args_i must be that long even when n_groups is smaller.
    CheckCudaErrorAux("main", 477, "cudaMalloc(&device_args_i, N_BLOCKS * BLOCK_SIZE * sizeof *device_args_i)",
                      dev_malloc(reinterpret_cast<void**>(&device_args_i), GROUPS_PER_BATCH * sizeof(unsigned)));
    CheckCudaErrorAux("main", 478,
                      "cudaMemcpy(device_args_i, args_i, N_BLOCKS * BLOCK_SIZE * sizeof *device_args_i, "
                      "cudaMemcpyHostToDevice)",
                      dev_memcpy_to_device(device_args_i, args_i, GROUPS_PER_BATCH * sizeof(unsigned)));
    // A common subgraph cannot outgrow the smaller graph, so that one sizes the stacks: for 40 and
    // 30 vertices the capacity is that for 30.
    CheckCudaErrorAux("main", 479, "reserve_thread_stacks(n_groups, stack_capacity_for(min(n0, n1)))",
                      dev_reserve_thread_stacks(n_groups, stack_capacity_for(n0 < n1 ? n0 : n1)));

    if (arguments.verbose)
        printf("Launching kernel...\n");
    const timespec kernel_start = now();
    stats.transfer_seconds += compute_elapsed_sec(transfer_start);

    const mcs_kernel_params params{device_args,      n_groups,     record_size,    device_args_i,     *incumbent_size,
                                   device_solutions, max_sol_size, used_args_size, arguments.verbose, arguments.connected};
    CheckCudaErrorAux("main", 481, "d_mcs<<<N_BLOCKS, BLOCK_SIZE>>>(...)", dev_launch_mcs(&params));
    CheckCudaErrorAux("main", 483, "cudaEventRecord(stop)", dev_event_record(stop));
    // Counted before the wait, so a batch given up at the time limit is included.
    stats.launches++;
    stats.groups += n_groups;

    // The limit runs from start, not from kernel_start, so time spent on earlier batches counts
    // against it.
    if (dev_event_wait(stop, start, arguments.timeout) == DEV_ERROR_NOT_READY) {
        // Given up at the time limit: the batch's results are lost, and the
        // run is marked so that the report says so even if this was the last batch.
        arguments.timeout = -1;
        // Buffers are released only once the launch has stopped, because a running kernel may
        // still read its arguments and write its solutions.
        if (dev_abandon_launch()) {
            dev_free(device_args);
            dev_free(device_args_i);
            dev_free(device_solutions);
            dev_event_destroy(stop);
            stats.device_nodes += dev_take_node_count();
        }
        // A GPU kernel left running keeps its buffers, and reading its node
        // count would wait for it to finish.
        stats.kernel_seconds += compute_elapsed_sec(kernel_start);
        free(host_solutions);
        return;
    }
    stats.kernel_seconds += compute_elapsed_sec(kernel_start);
    if (arguments.verbose)
        printf("Kernel executed...\n");

    // The solutions have to be copied out before device_solutions is freed below.
    const timespec copy_start = now();
    CheckCudaErrorAux("main", 493,
                      "cudaMemcpy(host_solutions, device_solutions, N_BLOCKS * max_sol_size * sizeof "
                      "*device_solutions, cudaMemcpyDeviceToHost)",
                      dev_memcpy_to_host(host_solutions, device_solutions, N_BLOCKS * max_sol_size));
    CheckCudaErrorAux("main", 495, "cudaFree(device_args)", dev_free(device_args));
    CheckCudaErrorAux("main", 496, "cudaFree(device_args_i)", dev_free(device_args_i));
    CheckCudaErrorAux("main", 497, "cudaFree(device_solutions)", dev_free(device_solutions));
    CheckCudaErrorAux("main", 498, "cudaEventDestroy(stop)", dev_event_destroy(stop));
    stats.device_nodes += dev_take_node_count();
    stats.transfer_seconds += compute_elapsed_sec(copy_start);

    for (unsigned b = 0; b < N_BLOCKS; b++) {
        const uchar* slot = host_solutions + b * max_sol_size;
        // Byte 0 of a slot is the solution's size. The comparison is strict and the incumbent
        // rises during the loop: from 5, slots of sizes 5, 7, 6, 7 take just the second, so the
        // earliest of the largest blocks wins.
        if (slot[0] <= *incumbent_size)
            continue;
        *incumbent_size = read_solution_slot(slot, incumbent);
        // Prints each improvement as it is merged, so one batch can print several growing
        // solutions.
        if (arguments.verbose) {
            for (unsigned k = 0; k < *incumbent_size; k++)
                printf("|%d %d| ", incumbent[k][0], incumbent[k][1]);
            printf("\n");
        }
    }
    free(host_solutions);
}
