// What a run prints: the report, its JSON form, and the search statistics.
#pragma once

#include <cstdio>

#include "run/setup.h"

struct run_result {
    uchar (*mapping)[2]; // ids of the ordered graphs
    uchar size;
    bool timed_out;
    bool valid;
    double seconds;
};

// The report up to and including the mapping line; the verifier's verdict
// and the time line follow (print_report_tail).
void print_report_head(FILE* out, const run_graphs& r, const run_result& res, bool input_ids);
void print_report_tail(FILE* out, const run_result& res);
void print_json(FILE* out, const run_graphs& r, const run_result& res);
void print_stats(FILE* out);
