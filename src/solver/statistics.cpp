// The list of the statistics' fields (mcis.h, statistic_field).
#include "mcis/mcis.h"

namespace mcis {

// Each row sets exactly one of its two member pointers and leaves the other null: the first for
// counts and bytes, the second for times in seconds. Code that walks the table must test which one
// is set before reading through it.
const statistic_field statistic_fields[] = {
    {"host_nodes", "host nodes", &statistics::host_nodes, nullptr},
    {"device_nodes", "device nodes", &statistics::device_nodes, nullptr},
    {"launches", "launches", &statistics::launches, nullptr},
    {"groups", "groups", &statistics::groups, nullptr},
    {"branches", "branches", &statistics::branches, nullptr},
    {"memory_estimate_bytes", "bytes counted before the search", &statistics::memory_estimate_bytes, nullptr},
    {"host_seconds", "seconds in host search", nullptr, &statistics::host_seconds},
    {"transfer_seconds", "transfer", nullptr, &statistics::transfer_seconds},
    {"kernel_seconds", "kernels", nullptr, &statistics::kernel_seconds},
    {"worker_idle_seconds", "idle workers", nullptr, &statistics::worker_idle_seconds},
};

// Derived from the table, so a row added or removed changes it too; the ten rows above give 10.
const unsigned statistic_field_count = sizeof statistic_fields / sizeof statistic_fields[0];

} // namespace mcis
