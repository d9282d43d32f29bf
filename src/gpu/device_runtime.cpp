/*
 * Forwards each device operation through one pointer to a table of backend functions.
 * dev_choose_backend sets that pointer together with the recorded choice, and until it is called
 * both stand for the CPU. The two are plain variables without locking, so the choice belongs
 * before the first device call and before other threads use the facade. Memory and events obtained
 * through one table must go back through the same one.
 */
#include "gpu/device_runtime.h"

#include <cstdio>

#include "gpu/backends.h"

static device_backend chosen = BACKEND_CPU;
static const device_runtime_ops* active = &cpu_runtime_ops;

void dev_choose_backend(device_backend requested, unsigned threads)
{
    // Set for the GPU too, so that dev_cpu_threads has the requested setting behind it whichever
    // backend wins.
    cpu_set_threads(threads);
    chosen = requested;
    // BACKEND_AUTO is resolved here and does not stay in chosen: with 0 usable devices it becomes
    // BACKEND_CPU, with 1 BACKEND_GPU. An outright BACKEND_GPU is taken without asking for a
    // device.
    if (requested == BACKEND_AUTO)
        chosen = cuda_usable_devices() > 0 ? BACKEND_GPU : BACKEND_CPU;
    active = chosen == BACKEND_GPU ? &cuda_runtime_ops : &cpu_runtime_ops;
}

device_backend dev_backend()
{
    return chosen;
}

unsigned dev_cpu_threads()
{
    return cpu_threads();
}

void dev_describe_backend(char* out, size_t size)
{
    if (chosen == BACKEND_GPU)
        snprintf(out, size, "Backend: GPU (%s)", cuda_device_name());
    else
        snprintf(out, size, "Backend: CPU, %u threads", cpu_threads());
}

dev_status dev_reset() { return active->reset(); }
dev_status dev_memcpy_to_symbol(device_symbol s, const void* src, size_t n) { return active->memcpy_to_symbol(s, src, n); }
dev_status dev_malloc(void** p, size_t n) { return active->malloc_device(p, n); }
dev_status dev_free(void* p) { return active->free_device(p); }
dev_status dev_memcpy_to_device(void* d, const void* s, size_t n) { return active->memcpy_to_device(d, s, n); }
dev_status dev_memcpy_to_host(void* d, const void* s, size_t n) { return active->memcpy_to_host(d, s, n); }
dev_status dev_reserve_thread_stacks(unsigned t, unsigned r) { return active->reserve_thread_stacks(t, r); }
dev_status dev_launch_mcs(const mcs_kernel_params* p) { return active->launch_mcs(p); }
dev_status dev_event_create(dev_event* e) { return active->event_create(e); }
dev_status dev_event_record(dev_event e) { return active->event_record(e); }
dev_status dev_event_query(dev_event e) { return active->event_query(e); }
dev_status dev_event_wait(dev_event e, timespec since, int limit) { return active->event_wait(e, since, limit); }
bool dev_abandon_launch() { return active->abandon_launch(); }
dev_status dev_event_destroy(dev_event e) { return active->event_destroy(e); }
const char* dev_error_string(dev_status s) { return active->error_string(s); }
unsigned long long dev_take_node_count() { return active->take_node_count(); }
