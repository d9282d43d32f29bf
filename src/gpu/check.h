// Checked calls of the device runtime: a failed call prints one line on
// standard error and ends the program with status 1.
#pragma once

#include "gpu/device_runtime.h"

void CheckCudaErrorAux(const char* file, unsigned line, const char* statement, dev_status err);
