// The device runtime facade: the operations the search needs of a GPU runtime
// (reset, constant upload, allocation, copies, launch, completion event, error
// text). It forwards to the CUDA runtime or to the CPU runtime, chosen once
// per run; nothing else in the program knows which backend runs.
#pragma once

#include <cstddef>
#include <ctime>

#include "search/hd.h"

typedef int dev_status;
#define DEV_SUCCESS 0
#define DEV_ERROR_MEMORY 2
#define DEV_ERROR_NO_DEVICE 100
#define DEV_ERROR_LAUNCH 719
#define DEV_ERROR_NOT_READY 600

enum device_backend { BACKEND_AUTO, BACKEND_GPU, BACKEND_CPU };

enum device_symbol { SYMBOL_N0, SYMBOL_N1, SYMBOL_ADJMAT0, SYMBOL_ADJMAT1 };

// The ten kernel arguments, in the kernel's order.
struct mcs_kernel_params {
    uchar* device_args;
    unsigned n_groups;
    uchar record_size;
    unsigned* device_args_i;
    unsigned incumbent_size;
    uchar* device_solutions;
    unsigned max_sol_size;
    unsigned used_args_size;
    bool verbose;
    bool connected;
};

typedef void* dev_event;

// Chooses the backend for this run. With BACKEND_AUTO: the GPU when the CUDA
// runtime reports a usable device, else the CPU. cpu_threads 0 means every core.
void dev_choose_backend(device_backend requested, unsigned cpu_threads);
device_backend dev_backend();
// One line naming the backend, e.g. "Backend: CPU, 8 threads".
void dev_describe_backend(char* out, size_t size);
unsigned dev_cpu_threads();

dev_status dev_reset();
dev_status dev_memcpy_to_symbol(device_symbol symbol, const void* src, size_t bytes);
dev_status dev_malloc(void** ptr, size_t bytes);
dev_status dev_free(void* ptr);
dev_status dev_memcpy_to_device(void* dst, const void* src, size_t bytes);
dev_status dev_memcpy_to_host(void* dst, const void* src, size_t bytes);
// Gives every thread of the next launches a search stack of the given number
// of records (the GPU keeps them in device memory; CPU workers own theirs).
dev_status dev_reserve_thread_stacks(unsigned threads, unsigned records_per_thread);
dev_status dev_launch_mcs(const mcs_kernel_params* params);
dev_status dev_event_create(dev_event* event);
dev_status dev_event_record(dev_event event);
dev_status dev_event_query(dev_event event);
// Waits for the event. With limit_seconds not 0, gives up once more than that
// many seconds have passed since `since`, answering DEV_ERROR_NOT_READY.
// Any other answer ends the wait like completion.
dev_status dev_event_wait(dev_event event, timespec since, int limit_seconds);
// Gives up the launch in flight. Returns true when it has stopped (its
// buffers may then be released), false when it is left running.
bool dev_abandon_launch();
dev_status dev_event_destroy(dev_event event);
const char* dev_error_string(dev_status status);
// Search steps the device has taken since the last call.
unsigned long long dev_take_node_count();
