// Stands in for the CUDA backend in builds without the CUDA toolkit: there is
// never a usable device, and every operation says so.
#include "gpu/backends.h"

namespace {

// Each overload has the parameter list of one or more slots of the operation table below; the
// slot's function pointer type picks the overload, so a slot with a new signature needs its own.
dev_status no_device() { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(device_symbol, const void*, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(void**, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(void*) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(void*, const void*, size_t) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(unsigned, unsigned) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(const mcs_kernel_params*) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(dev_event*) { return DEV_ERROR_NO_DEVICE; }
dev_status no_device(dev_event, timespec, int) { return DEV_ERROR_NO_DEVICE; }
// Answers true because no launch can be in flight here, which tells the caller that its buffers
// may be released.
bool nothing_running() { return true; }
unsigned long long no_nodes() { return 0; }

const char* error_string(dev_status status)
{
    return status == DEV_ERROR_NO_DEVICE ? "no CUDA-capable device is detected (this build has no CUDA support)"
                                         : "unknown error";
}

} // namespace

// Zero devices makes BACKEND_AUTO settle on the CPU, so this table becomes active just when
// BACKEND_GPU is requested outright.
int cuda_usable_devices() { return 0; }
const char* cuda_device_name() { return "none"; }

// The entries are matched to the table's members by position, so their order must follow the
// member declarations.
const device_runtime_ops cuda_runtime_ops = {
    no_device, no_device, no_device, no_device, no_device, no_device,
    no_device, no_device, no_device, no_device, no_device, no_device,
    nothing_running, no_device, error_string, no_nodes,
};
