// The host half of the search: an explicit-stack branch and bound from the
// empty mapping down to __gpu_level pairs, whose open nodes are batched for
// the device.
#pragma once

#include <cstdint>
#include <ctime>

#include "search/hd.h"

// Mapping size at which nodes are handed to the device.
extern int __gpu_level;

void mcs(uchar (*incumbent)[2], uchar* incumbent_size);

timespec now();
double compute_elapsed_sec(timespec t);
void* safe_realloc(void* p, uint32_t size);
