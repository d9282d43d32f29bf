// The two implementations behind the device runtime facade. Each provides the
// whole table of operations; the facade forwards to the table chosen for the run.
#pragma once

#include "gpu/device_runtime.h"

struct device_runtime_ops {
    dev_status (*reset)();
    dev_status (*memcpy_to_symbol)(device_symbol symbol, const void* src, size_t bytes);
    dev_status (*malloc_device)(void** ptr, size_t bytes);
    dev_status (*free_device)(void* ptr);
    dev_status (*memcpy_to_device)(void* dst, const void* src, size_t bytes);
    dev_status (*memcpy_to_host)(void* dst, const void* src, size_t bytes);
    dev_status (*reserve_thread_stacks)(unsigned threads, unsigned records_per_thread);
    dev_status (*launch_mcs)(const mcs_kernel_params* params);
    dev_status (*event_create)(dev_event* event);
    dev_status (*event_record)(dev_event event);
    dev_status (*event_query)(dev_event event);
    dev_status (*event_wait)(dev_event event, timespec since, int limit_seconds);
    bool (*abandon_launch)();
    dev_status (*event_destroy)(dev_event event);
    const char* (*error_string)(dev_status status);
    unsigned long long (*take_node_count)();
};

extern const device_runtime_ops cuda_runtime_ops;
extern const device_runtime_ops cpu_runtime_ops;

// Number of usable CUDA devices; 0 without a driver, a device or CUDA in this build.
int cuda_usable_devices();
const char* cuda_device_name();

// Worker threads of the CPU runtime; 0 means every core. Set before the first reset.
void cpu_set_threads(unsigned threads);
unsigned cpu_threads();
