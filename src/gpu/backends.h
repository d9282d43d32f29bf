// The two implementations behind the device runtime facade.
#pragma once

#include "gpu/device_runtime.h"

namespace cuda_backend {
// Number of usable CUDA devices; 0 when there is no driver, no device or no CUDA in this build.
int usable_devices();
const char* device_name();
dev_status reset();
dev_status memcpy_to_symbol(device_symbol symbol, const void* src, size_t bytes);
dev_status malloc_device(void** ptr, size_t bytes);
dev_status free_device(void* ptr);
dev_status memcpy_to_device(void* dst, const void* src, size_t bytes);
dev_status memcpy_to_host(void* dst, const void* src, size_t bytes);
dev_status reserve_thread_stacks(unsigned threads, unsigned records_per_thread);
dev_status launch_mcs(const mcs_kernel_params* params);
dev_status event_create(dev_event* event);
dev_status event_record(dev_event event);
dev_status event_query(dev_event event);
dev_status event_destroy(dev_event event);
const char* error_string(dev_status status);
unsigned long long take_node_count();
} // namespace cuda_backend

namespace cpu_backend {
void set_threads(unsigned threads);
unsigned threads();
dev_status reset();
dev_status memcpy_to_symbol(device_symbol symbol, const void* src, size_t bytes);
dev_status malloc_device(void** ptr, size_t bytes);
dev_status free_device(void* ptr);
dev_status memcpy_to_device(void* dst, const void* src, size_t bytes);
dev_status memcpy_to_host(void* dst, const void* src, size_t bytes);
dev_status launch_mcs(const mcs_kernel_params* params);
dev_status event_create(dev_event* event);
dev_status event_record(dev_event event);
dev_status event_query(dev_event event);
dev_status event_wait(dev_event event, timespec since, int limit_seconds);
void abandon_launch();
dev_status event_destroy(dev_event event);
const char* error_string(dev_status status);
unsigned long long take_node_count();
} // namespace cpu_backend
