// The checked-call wrapper of the device runtime: a failed call becomes a
// device_error whose text is the line "<call> returned <error>(<status>) at
// <file>:<line>", the call as the source writes it and where.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "mcis/mcis.h"

namespace mcis::device_layer {

inline void check_cuda_status(const char* file, unsigned line, const char* statement, int status,
                              const char* error_text)
{
    if (status == 0)
        return;
    const char* slash = strrchr(file, '/');
    char text[1024];
    snprintf(text, sizeof text, "%s returned %s(%d) at %s:%u", statement, error_text, status, slash ? slash + 1 : file,
             line);
    throw device_error(text, status);
}

} // namespace mcis::device_layer
