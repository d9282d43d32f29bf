// Settings and search inputs of one run, shared by the run control, the host
// search and the dispatch to the device.
#pragma once

#include <cstdint>
#include <ctime>

#include "gpu/device_runtime.h"
#include "search/hd.h"

struct run_arguments {
    bool verbose;
    bool lad;
    bool connected;
    int32_t timeout; // seconds; 0: no limit; -1 once the limit has fired
    char* filename1;
    char* filename2;
    int arg_num;
    device_backend device;
    unsigned threads; // CPU workers; 0: every core
    bool stats;
    bool input_ids;
    bool json;
};

extern run_arguments arguments;

// Vertex counts, adjacency (row stride MAX_GRAPH_SIZE) and self-loop labels of
// the degree-ordered graphs.
extern uchar n0, n1;
extern uchar adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
extern uchar adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
extern uchar label0[MAX_GRAPH_SIZE];
extern uchar label1[MAX_GRAPH_SIZE];

// Monotonic time at which the search started.
extern timespec start;

// What the search did, for --stats.
struct search_stats {
    unsigned long long host_nodes;
    unsigned long long device_nodes;
    unsigned long long launches;
    unsigned long long groups;
    double host_seconds;
    double transfer_seconds;
    double kernel_seconds;
};

extern search_stats stats;
