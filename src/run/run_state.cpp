/*
 * Defines the run's shared globals; static storage starts them all at zero.
 */
#include "run/run_state.h"

run_arguments arguments;
uchar n0, n1;
uchar adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
uchar adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
uchar label0[MAX_GRAPH_SIZE];
uchar label1[MAX_GRAPH_SIZE];
timespec start;
search_stats stats;
