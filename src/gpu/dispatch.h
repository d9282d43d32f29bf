// Upload of the graphs and dispatch of one batch of subproblem groups.
#pragma once

#include "graph/graph.h"
#include "search/hd.h"

void move_graphs_to_gpu(const graph_s* g0, const graph_s* g1);

// Runs one batch on the device and raises the incumbent with the best block
// result that is strictly larger. Gives up at the time limit, marking the run
// as timed out; the batch's results are then lost.
void launch_kernel(uchar* args, unsigned n_groups, uchar record_size, unsigned* args_i, uchar (*incumbent)[2],
                   uchar* incumbent_size, unsigned total_args_size, unsigned used_args_size);
