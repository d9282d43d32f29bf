/*
 * Lets only DEV_SUCCESS return to the caller; even DEV_ERROR_NOT_READY ends the program.
 */
#include "gpu/check.h"

#include <cstdio>
#include <cstdlib>

void CheckCudaErrorAux(const char* file, unsigned line, const char* statement, dev_status err)
{
    if (err == DEV_SUCCESS)
        return;
    fprintf(stderr, "%s returned %s(%d) at %s:%u\n", statement, dev_error_string(err), err, file, line);
    // exit runs the atexit handlers, so CPU workers, once started, are cancelled and joined.
    exit(1);
}
