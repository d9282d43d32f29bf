// Stands in for the CUDA backend in builds without the CUDA toolkit: there is
// never a usable device, and every call says so.
#include "gpu/backends.h"

namespace cuda_backend {

int usable_devices() { return 0; }
const char* device_name() { return "none"; }
dev_status reset() { return DEV_ERROR_NO_DEVICE; }
dev_status memcpy_to_symbol(device_symbol, const void*, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status malloc_device(void**, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status free_device(void*) { return DEV_ERROR_NO_DEVICE; }
dev_status memcpy_to_device(void*, const void*, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status memcpy_to_host(void*, const void*, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status reserve_thread_stacks(unsigned, unsigned) { return DEV_ERROR_NO_DEVICE; }
dev_status launch_mcs(const mcs_kernel_params*) { return DEV_ERROR_NO_DEVICE; }
dev_status event_create(dev_event*) { return DEV_ERROR_NO_DEVICE; }
dev_status event_record(dev_event) { return DEV_ERROR_NO_DEVICE; }
dev_status event_query(dev_event) { return DEV_ERROR_NO_DEVICE; }
dev_status event_destroy(dev_event) { return DEV_ERROR_NO_DEVICE; }
unsigned long long take_node_count() { return 0; }

const char* error_string(dev_status status)
{
    return status == DEV_ERROR_NO_DEVICE ? "no CUDA-capable device is detected (this build has no CUDA support)"
                                         : "unknown error";
}

} // namespace cuda_backend
