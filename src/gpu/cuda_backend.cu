// CUDA backend: the device symbols, the kernel d_mcs and the runtime calls
// behind the facade. The kernel body is the one the CPU backend runs too.
#include <cuda_runtime.h>

#include <cstdio>

#include "gpu/backends.h"
#include "gpu/device_search.h"
#include "search/host_search.h"

__constant__ uchar d_adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
__constant__ uchar d_adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
__constant__ uchar d_n0;
__constant__ uchar d_n1;

// Search stacks. Graphs whose stacks fit in MAX_DOMAINS records search on a
// stack in local memory; larger ones on per-thread stacks of d_stack_capacity
// records in device memory, set by reserve_thread_stacks before each launch
// (a stack large enough for every input would not fit in local memory for a
// full grid).
__device__ bidomain* d_stack_pool;
__device__ unsigned d_stack_capacity;
__device__ unsigned long long d_node_count;

__global__ void d_mcs(uchar* device_args, unsigned n_groups, uchar record_size, unsigned* device_args_i,
                      unsigned incumbent_size, uchar* device_solutions, unsigned max_sol_size,
                      unsigned used_args_size, bool verbose, bool connected)
{
    (void)record_size; // each record carries its own length
    __shared__ unsigned sh_inc;
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    const device_graphs g{d_adjmat0, d_adjmat1, d_n0, d_n1};

    if (threadIdx.x == 0)
        sh_inc = incumbent_size;
    __syncthreads();

    bidomain local_stack[MAX_DOMAINS];
    thread_state s;
    s.domains = d_stack_capacity <= MAX_DOMAINS ? local_stack : d_stack_pool + static_cast<size_t>(t) * d_stack_capacity;
    if (load_thread_group(&s, device_args, device_args_i, t, n_groups, used_args_size, g)) {
        unsigned long long steps = search_thread_group(&s, &sh_inc, connected, g, nullptr);
        atomicAdd(&d_node_count, steps);
    }

    uchar* slot = device_solutions + blockIdx.x * max_sol_size;
    slot[0] = 0;
    __syncthreads();
    // The first thread whose best equals the block's best takes the word to 0.
    if (s.thread_best != 0 && atomicCAS(&sh_inc, s.thread_best, 0u) == s.thread_best) {
        if (verbose)
            printf(PUBLISHER_LINE, static_cast<int>(t), static_cast<int>(s.thread_best));
        write_solution_slot(slot, s.incumbent, s.thread_best);
    }
}

static cudaDeviceProp properties;

int cuda_usable_devices()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess)
        return 0;
    if (count > 0 && cudaGetDeviceProperties(&properties, 0) != cudaSuccess)
        return 0;
    return count;
}

const char* cuda_device_name()
{
    return properties.name;
}

namespace cuda_backend {
namespace {

bidomain* stack_pool = nullptr;
size_t stack_pool_records = 0;

dev_status reset()
{
    stack_pool = nullptr;
    stack_pool_records = 0;
    return cudaDeviceReset();
}

dev_status memcpy_to_symbol(device_symbol symbol, const void* src, size_t bytes)
{
    switch (symbol) {
    case SYMBOL_N0: return cudaMemcpyToSymbol(d_n0, src, bytes);
    case SYMBOL_N1: return cudaMemcpyToSymbol(d_n1, src, bytes);
    case SYMBOL_ADJMAT0: return cudaMemcpyToSymbol(d_adjmat0, src, bytes);
    case SYMBOL_ADJMAT1: return cudaMemcpyToSymbol(d_adjmat1, src, bytes);
    }
    return cudaErrorInvalidSymbol;
}

dev_status malloc_device(void** ptr, size_t bytes)
{
    return cudaMalloc(ptr, bytes);
}

dev_status free_device(void* ptr)
{
    return cudaFree(ptr);
}

dev_status memcpy_to_device(void* dst, const void* src, size_t bytes)
{
    return cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice);
}

dev_status memcpy_to_host(void* dst, const void* src, size_t bytes)
{
    return cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost);
}

dev_status reserve_thread_stacks(unsigned threads, unsigned records_per_thread)
{
    // The pool is kept and grown across launches: a launch given up at the
    // time limit may still be running on the old one, which is then left alone.
    size_t need = records_per_thread <= MAX_DOMAINS ? 0 : static_cast<size_t>(threads) * records_per_thread;
    if (need > stack_pool_records) {
        void* pool = nullptr;
        cudaError_t st = cudaMalloc(&pool, need * sizeof(bidomain));
        if (st != cudaSuccess)
            return st;
        stack_pool = static_cast<bidomain*>(pool);
        stack_pool_records = need;
    }
    cudaError_t st = cudaMemcpyToSymbol(d_stack_pool, &stack_pool, sizeof stack_pool);
    if (st != cudaSuccess)
        return st;
    return cudaMemcpyToSymbol(d_stack_capacity, &records_per_thread, sizeof records_per_thread);
}

dev_status launch_mcs(const mcs_kernel_params* p)
{
    void* args[] = {
        const_cast<uchar**>(&p->device_args),    const_cast<unsigned*>(&p->n_groups),
        const_cast<uchar*>(&p->record_size),     const_cast<unsigned**>(&p->device_args_i),
        const_cast<unsigned*>(&p->incumbent_size), const_cast<uchar**>(&p->device_solutions),
        const_cast<unsigned*>(&p->max_sol_size), const_cast<unsigned*>(&p->used_args_size),
        const_cast<bool*>(&p->verbose),          const_cast<bool*>(&p->connected),
    };
    cudaError_t st = cudaLaunchKernel(reinterpret_cast<const void*>(d_mcs), dim3(N_BLOCKS), dim3(BLOCK_SIZE), args,
                                      0, nullptr);
    if (st != cudaSuccess)
        return st;
    return cudaGetLastError();
}

dev_status event_create(dev_event* event)
{
    return cudaEventCreate(reinterpret_cast<cudaEvent_t*>(event));
}

dev_status event_record(dev_event event)
{
    return cudaEventRecord(static_cast<cudaEvent_t>(event));
}

dev_status event_query(dev_event event)
{
    return cudaEventQuery(static_cast<cudaEvent_t>(event));
}

// The kernel is polled, so that the time limit is seen while it runs.
dev_status event_wait(dev_event event, timespec since, int limit_seconds)
{
    const timespec interval{0, 2000};
    dev_status st;
    while ((st = event_query(event)) == cudaErrorNotReady) {
        nanosleep(&interval, nullptr);
        if (limit_seconds != 0 && compute_elapsed_sec(since) > static_cast<double>(limit_seconds))
            return DEV_ERROR_NOT_READY;
    }
    return st;
}

// A running kernel cannot be stopped; it is left to finish on its own.
bool abandon_launch()
{
    return false;
}

dev_status event_destroy(dev_event event)
{
    return cudaEventDestroy(static_cast<cudaEvent_t>(event));
}

const char* error_string(dev_status status)
{
    return cudaGetErrorString(static_cast<cudaError_t>(status));
}

unsigned long long take_node_count()
{
    unsigned long long count = 0;
    const unsigned long long zero = 0;
    if (cudaMemcpyFromSymbol(&count, d_node_count, sizeof count) != cudaSuccess)
        return 0;
    cudaMemcpyToSymbol(d_node_count, &zero, sizeof zero);
    return count;
}

} // namespace
} // namespace cuda_backend

const device_runtime_ops cuda_runtime_ops = {
    cuda_backend::reset,          cuda_backend::memcpy_to_symbol, cuda_backend::malloc_device,
    cuda_backend::free_device,    cuda_backend::memcpy_to_device, cuda_backend::memcpy_to_host,
    cuda_backend::reserve_thread_stacks, cuda_backend::launch_mcs, cuda_backend::event_create,
    cuda_backend::event_record,   cuda_backend::event_query,      cuda_backend::event_wait,
    cuda_backend::abandon_launch, cuda_backend::event_destroy,    cuda_backend::error_string,
    cuda_backend::take_node_count,
};
