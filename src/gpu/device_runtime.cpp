#include "gpu/device_runtime.h"

#include <cstdio>
#include <ctime>

#include "gpu/backends.h"
#include "search/host_search.h"

static device_backend chosen = BACKEND_CPU;

void dev_choose_backend(device_backend requested, unsigned cpu_threads)
{
    cpu_backend::set_threads(cpu_threads);
    if (requested == BACKEND_AUTO)
        chosen = cuda_backend::usable_devices() > 0 ? BACKEND_GPU : BACKEND_CPU;
    else
        chosen = requested;
}

device_backend dev_backend()
{
    return chosen;
}

unsigned dev_cpu_threads()
{
    return cpu_backend::threads();
}

void dev_describe_backend(char* out, size_t size)
{
    if (chosen == BACKEND_GPU)
        snprintf(out, size, "Backend: GPU (%s)", cuda_backend::device_name());
    else
        snprintf(out, size, "Backend: CPU, %u threads", cpu_backend::threads());
}

#define FORWARD(call) (chosen == BACKEND_GPU ? cuda_backend::call : cpu_backend::call)

dev_status dev_reset() { return FORWARD(reset()); }
dev_status dev_memcpy_to_symbol(device_symbol s, const void* src, size_t n) { return FORWARD(memcpy_to_symbol(s, src, n)); }
dev_status dev_malloc(void** p, size_t n) { return FORWARD(malloc_device(p, n)); }
dev_status dev_free(void* p) { return FORWARD(free_device(p)); }
dev_status dev_memcpy_to_device(void* d, const void* s, size_t n) { return FORWARD(memcpy_to_device(d, s, n)); }
dev_status dev_memcpy_to_host(void* d, const void* s, size_t n) { return FORWARD(memcpy_to_host(d, s, n)); }
dev_status dev_launch_mcs(const mcs_kernel_params* p) { return FORWARD(launch_mcs(p)); }
dev_status dev_event_create(dev_event* e) { return FORWARD(event_create(e)); }
dev_status dev_event_record(dev_event e) { return FORWARD(event_record(e)); }
dev_status dev_event_query(dev_event e) { return FORWARD(event_query(e)); }
dev_status dev_event_destroy(dev_event e) { return FORWARD(event_destroy(e)); }
const char* dev_error_string(dev_status s) { return FORWARD(error_string(s)); }
unsigned long long dev_take_node_count() { return FORWARD(take_node_count()); }

dev_status dev_reserve_thread_stacks(unsigned threads, unsigned records_per_thread)
{
    // CPU workers each own a stack sized for the largest graphs.
    return chosen == BACKEND_GPU ? cuda_backend::reserve_thread_stacks(threads, records_per_thread) : DEV_SUCCESS;
}

static bool past_limit(timespec since, int limit_seconds)
{
    return limit_seconds != 0 && compute_elapsed_sec(since) > static_cast<double>(limit_seconds);
}

dev_status dev_event_wait(dev_event event, timespec since, int limit_seconds)
{
    if (chosen == BACKEND_CPU)
        return cpu_backend::event_wait(event, since, limit_seconds);
    // The GPU is polled, so that the time limit is seen while the kernel runs.
    const timespec interval{0, 2000};
    dev_status st;
    while ((st = cuda_backend::event_query(event)) == DEV_ERROR_NOT_READY) {
        nanosleep(&interval, nullptr);
        if (past_limit(since, limit_seconds))
            return DEV_ERROR_NOT_READY;
    }
    return st;
}

bool dev_abandon_launch()
{
    if (chosen == BACKEND_GPU)
        return false; // a running kernel cannot be stopped; it is left to finish on its own
    cpu_backend::abandon_launch();
    return true;
}
