// Stands in for the CUDA backend in builds without the CUDA toolkit: there is
// never a usable device, and asking for one fails as the runtime would.
#include "device/backend.h"
#include "device/device_error.h"

namespace mcis::device_layer {

int cuda_usable_devices(std::string* why)
{
    if (why)
        *why = "this build has no CUDA support";
    return 0;
}

bool cuda_in_build()
{
    return false;
}

std::unique_ptr<backend> make_cuda_backend(bool reset_device)
{
    check_cuda_status(__FILE__, __LINE__, reset_device ? "cudaDeviceReset()" : "cudaGetDeviceCount(&count)", 100,
                      "no CUDA-capable device is detected (this build has no CUDA support)");
    return nullptr;
}

} // namespace mcis::device_layer
