// CPU runtime: runs the kernel body on a pool of worker threads with the
// semantics of a GPU launch. One GPU thread is one group; groups are handed to
// workers one at a time, so no core idles while groups remain, and the threads
// of one block may run on different cores at once. Each block keeps its shared
// best size in one atomic word on its own cache line; when the last thread of
// a block has finished, the block's publisher is elected exactly as the closing
// barrier and compare-and-swap elect it on the GPU: the largest thread_best of
// the block (first finisher among equals), published when it reaches the
// block's final shared size.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/backends.h"
#include "gpu/device_search.h"
#include "search/host_search.h"

namespace cpu_backend {
namespace {

unsigned threads();

struct alignas(64) block_state {
    unsigned sh_inc;
    std::atomic<unsigned> remaining;
    std::mutex candidate_lock;
    uchar best_size;
    unsigned best_thread;
    uchar best[MAX_GRAPH_SIZE][2];
};

struct alignas(64) worker_counter {
    std::atomic<unsigned long long> steps;
};

struct device_symbols {
    uchar adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
    uchar adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
    uchar n0;
    uchar n1;
};

struct cpu_event {
    unsigned long long generation;
};

// The executor: one launch in flight at a time.
struct executor {
    std::mutex lock;
    std::condition_variable wake;      // workers: a launch started, or shut down
    std::condition_variable finished;  // host: a launch completed, or workers left
    std::vector<std::thread> workers;
    std::vector<worker_counter> counters;
    unsigned requested_threads = 0;
    bool started = false;
    bool shutdown = false;
    unsigned active_workers = 0;
    unsigned long long generation = 0;
    unsigned long long finished_generation = 0;

    mcs_kernel_params params;
    std::atomic<unsigned> next_thread{0};
    std::atomic<unsigned> threads_left{0};
    unsigned cancel = 0;
    block_state blocks[N_BLOCKS];
};

device_symbols symbols;
executor ex;

device_graphs graphs_view()
{
    return device_graphs{symbols.adjmat0, symbols.adjmat1, symbols.n0, symbols.n1};
}

void close_block(unsigned b)
{
    block_state& bs = ex.blocks[b];
    uchar* slot = ex.params.device_solutions + b * ex.params.max_sol_size;
    unsigned final_best = __atomic_load_n(&bs.sh_inc, __ATOMIC_RELAXED);
    if (bs.best_size != 0 && bs.best_size == final_best && !__atomic_load_n(&ex.cancel, __ATOMIC_RELAXED)) {
        if (ex.params.verbose)
            printf(PUBLISHER_LINE, static_cast<int>(bs.best_thread), static_cast<int>(bs.best_size));
        write_solution_slot(slot, bs.best, bs.best_size);
    } else {
        slot[0] = 0;
    }
}

void offer_candidate(block_state& bs, const thread_state& s, unsigned t)
{
    if (s.thread_best == 0)
        return;
    std::lock_guard<std::mutex> guard(bs.candidate_lock);
    if (s.thread_best <= bs.best_size)
        return;
    bs.best_size = s.thread_best;
    bs.best_thread = t;
    memcpy(bs.best, s.incumbent, sizeof(uchar) * 2 * s.thread_best);
}

void run_groups(thread_state& s, worker_counter& counter)
{
    const mcs_kernel_params& p = ex.params;
    const device_graphs g = graphs_view();
    for (;;) {
        unsigned t = ex.next_thread.fetch_add(1, std::memory_order_relaxed);
        if (t >= p.n_groups)
            return;
        block_state& bs = ex.blocks[t / BLOCK_SIZE];
        if (!__atomic_load_n(&ex.cancel, __ATOMIC_RELAXED)
            && load_thread_group(&s, p.device_args, p.device_args_i, t, p.n_groups, p.used_args_size, g)) {
            unsigned long long steps = search_thread_group(&s, &bs.sh_inc, p.connected, g, &ex.cancel);
            counter.steps.fetch_add(steps, std::memory_order_relaxed);
            offer_candidate(bs, s, t);
        }
        if (bs.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            close_block(t / BLOCK_SIZE);
        if (ex.threads_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> guard(ex.lock);
            ex.finished_generation = ex.generation;
            ex.finished.notify_all();
        }
    }
}

void worker_main(unsigned id)
{
    // One thread state per worker, reused for every group it runs.
    std::vector<bidomain> stack(stack_capacity_for(MAX_GRAPH_SIZE));
    thread_state s;
    s.domains = stack.data();
    unsigned long long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(ex.lock);
            ex.wake.wait(lk, [&] { return ex.shutdown || ex.generation != seen; });
            if (ex.shutdown)
                return;
            seen = ex.generation;
            ex.active_workers++;
        }
        run_groups(s, ex.counters[id]);
        std::lock_guard<std::mutex> guard(ex.lock);
        ex.active_workers--;
        ex.finished.notify_all();
    }
}

void stop_workers()
{
    {
        std::lock_guard<std::mutex> guard(ex.lock);
        ex.shutdown = true;
        ex.cancel = 1;
    }
    ex.wake.notify_all();
    for (std::thread& w : ex.workers)
        w.join();
    ex.workers.clear();
}

void start_workers()
{
    if (ex.started)
        return;
    ex.started = true;
    unsigned n = threads();
    ex.counters = std::vector<worker_counter>(n);
    for (unsigned i = 0; i < n; i++)
        ex.workers.emplace_back(worker_main, i);
    atexit(stop_workers);
}

bool launch_done(unsigned long long generation)
{
    return ex.finished_generation >= generation;
}


dev_status reset()
{
    memset(&symbols, 0, sizeof symbols);
    start_workers();
    return DEV_SUCCESS;
}

dev_status memcpy_to_symbol(device_symbol symbol, const void* src, size_t bytes)
{
    uchar* dst = nullptr;
    size_t room = 0;
    switch (symbol) {
    case SYMBOL_N0: dst = &symbols.n0; room = 1; break;
    case SYMBOL_N1: dst = &symbols.n1; room = 1; break;
    case SYMBOL_ADJMAT0: dst = symbols.adjmat0; room = sizeof symbols.adjmat0; break;
    case SYMBOL_ADJMAT1: dst = symbols.adjmat1; room = sizeof symbols.adjmat1; break;
    }
    if (!dst || bytes > room)
        return DEV_ERROR_LAUNCH;
    // Workers read the symbols while they are inside a launch.
    std::unique_lock<std::mutex> lk(ex.lock);
    ex.finished.wait(lk, [] { return ex.active_workers == 0; });
    memcpy(dst, src, bytes);
    return DEV_SUCCESS;
}

dev_status malloc_device(void** ptr, size_t bytes)
{
    *ptr = malloc(bytes ? bytes : 1);
    return *ptr ? DEV_SUCCESS : DEV_ERROR_MEMORY;
}

dev_status free_device(void* ptr)
{
    free(ptr);
    return DEV_SUCCESS;
}

dev_status memcpy_to_device(void* dst, const void* src, size_t bytes)
{
    memcpy(dst, src, bytes);
    return DEV_SUCCESS;
}

dev_status memcpy_to_host(void* dst, const void* src, size_t bytes)
{
    memcpy(dst, src, bytes);
    return DEV_SUCCESS;
}

dev_status launch_mcs(const mcs_kernel_params* p)
{
    if (p->n_groups == 0 || p->n_groups > GROUPS_PER_BATCH || symbols.n0 > MAX_GRAPH_SIZE
        || symbols.n1 > MAX_GRAPH_SIZE)
        return DEV_ERROR_LAUNCH;
    start_workers();
    std::unique_lock<std::mutex> lk(ex.lock);
    // The previous launch's workers must be out before its state is replaced.
    ex.finished.wait(lk, [] { return ex.active_workers == 0; });
    ex.params = *p;
    ex.cancel = 0;
    ex.next_thread.store(0, std::memory_order_relaxed);
    ex.threads_left.store(p->n_groups, std::memory_order_relaxed);
    for (unsigned b = 0; b < N_BLOCKS; b++) {
        block_state& bs = ex.blocks[b];
        unsigned first = b * BLOCK_SIZE;
        unsigned in_block = first >= p->n_groups ? 0 : std::min<unsigned>(BLOCK_SIZE, p->n_groups - first);
        bs.sh_inc = p->incumbent_size;
        bs.remaining.store(in_block, std::memory_order_relaxed);
        bs.best_size = 0;
        bs.best_thread = 0;
        if (in_block == 0)
            p->device_solutions[b * p->max_sol_size] = 0; // a block of idle threads publishes nothing
    }
    ex.generation++;
    ex.wake.notify_all();
    return DEV_SUCCESS;
}

dev_status event_create(dev_event* event)
{
    *event = new cpu_event{0};
    return DEV_SUCCESS;
}

dev_status event_record(dev_event event)
{
    std::lock_guard<std::mutex> guard(ex.lock);
    static_cast<cpu_event*>(event)->generation = ex.generation;
    return DEV_SUCCESS;
}

dev_status event_query(dev_event event)
{
    std::lock_guard<std::mutex> guard(ex.lock);
    return launch_done(static_cast<cpu_event*>(event)->generation) ? DEV_SUCCESS : DEV_ERROR_NOT_READY;
}

dev_status event_wait(dev_event event, timespec since, int limit_seconds)
{
    const unsigned long long generation = static_cast<cpu_event*>(event)->generation;
    std::unique_lock<std::mutex> lk(ex.lock);
    while (!launch_done(generation)) {
        if (limit_seconds == 0) {
            ex.finished.wait(lk);
            continue;
        }
        double left = static_cast<double>(limit_seconds) - compute_elapsed_sec(since);
        if (left < 0)
            return DEV_ERROR_NOT_READY;
        // A blocking wait keeps every core for the workers.
        ex.finished.wait_for(lk, std::chrono::duration<double>(left + 1e-4));
    }
    return DEV_SUCCESS;
}

// Workers read the cancel word in their search loop, so they stop promptly;
// the launch's results are dropped and nothing runs on after this returns.
bool abandon_launch()
{
    std::unique_lock<std::mutex> lk(ex.lock);
    __atomic_store_n(&ex.cancel, 1u, __ATOMIC_RELAXED);
    ex.finished.wait(lk, [] { return ex.finished_generation == ex.generation && ex.active_workers == 0; });
    return true;
}

// Each worker owns a stack sized for the largest graphs.
dev_status reserve_thread_stacks(unsigned, unsigned)
{
    return DEV_SUCCESS;
}

dev_status event_destroy(dev_event event)
{
    delete static_cast<cpu_event*>(event);
    return DEV_SUCCESS;
}

const char* error_string(dev_status status)
{
    switch (status) {
    case DEV_SUCCESS: return "no error";
    case DEV_ERROR_MEMORY: return "out of memory";
    case DEV_ERROR_NOT_READY: return "device not ready";
    case DEV_ERROR_LAUNCH: return "invalid launch arguments";
    default: return "unknown error";
    }
}

unsigned long long take_node_count()
{
    unsigned long long total = 0;
    for (worker_counter& c : ex.counters)
        total += c.steps.exchange(0, std::memory_order_relaxed);
    return total;
}

unsigned threads()
{
    if (ex.requested_threads)
        return ex.requested_threads;
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

} // namespace
} // namespace cpu_backend

void cpu_set_threads(unsigned n)
{
    cpu_backend::ex.requested_threads = n;
}

unsigned cpu_threads()
{
    return cpu_backend::threads();
}

const device_runtime_ops cpu_runtime_ops = {
    cpu_backend::reset,          cpu_backend::memcpy_to_symbol,      cpu_backend::malloc_device,
    cpu_backend::free_device,    cpu_backend::memcpy_to_device,      cpu_backend::memcpy_to_host,
    cpu_backend::reserve_thread_stacks, cpu_backend::launch_mcs,     cpu_backend::event_create,
    cpu_backend::event_record,   cpu_backend::event_query,           cpu_backend::event_wait,
    cpu_backend::abandon_launch, cpu_backend::event_destroy,         cpu_backend::error_string,
    cpu_backend::take_node_count,
};
