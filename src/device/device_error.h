// The checked-call wrapper of the device runtime: a failed call becomes a
// device_error whose text is the line "<call> returned <error>(<status>) at
// main:<line>".
#pragma once

#include <cstdio>
#include <string>

#include "mcis/mcis.h"

namespace mcis::device_layer {

inline void CheckCudaErrorAux(const char* file, unsigned line, const char* statement, int status,
                              const char* error_text)
{
    if (status == 0)
        return;
    char text[1024];
    snprintf(text, sizeof text, "%s returned %s(%d) at %s:%u", statement, error_text, status, file, line);
    throw device_error(text, status);
}

} // namespace mcis::device_layer
