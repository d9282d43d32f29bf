/*
 * Prints the outcome of a run, either as a text report in two halves or as one JSON object, and
 * the search counters. Both forms walk the first res.size pairs and let pair_ids choose the
 * numbering. Only the tail of the text report reads res.valid, so the caller can run the check
 * between the halves; print_json needs it set beforehand.
 */
#include "run/report.h"

#include "run/run_state.h"

// If order0[3] is 7, a pair starting with 3 shows 7 in input numbering and 3 otherwise.
static void pair_ids(const run_graphs& r, const uchar* pair, bool input_ids, int* v, int* w)
{
    *v = input_ids ? r.order0[pair[0]] : pair[0];
    *w = input_ids ? r.order1[pair[1]] : pair[1];
}

void print_report_head(FILE* out, const run_graphs& r, const run_result& res, bool input_ids)
{
    if (res.timed_out)
        fprintf(out, "TIMEOUT\n");
    fprintf(out, "------------------------------------------------------------\n");
    fprintf(out, "SOLUTION size:%d\nsol: ", res.size);
    for (int i = 0; i < res.size; i++) {
        int v, w;
        pair_ids(r, res.mapping[i], input_ids, &v, &w);
        fprintf(out, "|%2d %2d| ", v, w);
    }
    fprintf(out, "\n");
}

void print_report_tail(FILE* out, const run_result& res)
{
    if (!res.valid)
        fprintf(out, "*** Error: Invalid solution\n");
    // The width of 15 counts the point and pads with zeros: 1.5 seconds prints as 0001.5000000000.
    fprintf(out, ">>> %d - %015.10f\n", res.size, res.seconds);
}

static void print_pairs(FILE* out, const run_graphs& r, const run_result& res, bool input_ids)
{
    fprintf(out, "[");
    for (int i = 0; i < res.size; i++) {
        int v, w;
        pair_ids(r, res.mapping[i], input_ids, &v, &w);
        // The separator goes before each pair but the first, so an empty mapping gives a valid
        // "[]".
        fprintf(out, "%s[%d, %d]", i ? ", " : "", v, w);
    }
    fprintf(out, "]");
}

// Begins with a comma because it continues an object that already has fields; call it before the
// closing brace.
static void print_stats_json(FILE* out)
{
    fprintf(out,
            ", \"stats\": {\"host_nodes\": %llu, \"device_nodes\": %llu, \"launches\": %llu, \"groups\": %llu, "
            "\"host_seconds\": %.6f, \"transfer_seconds\": %.6f, \"kernel_seconds\": %.6f}",
            stats.host_nodes, stats.device_nodes, stats.launches, stats.groups, stats.host_seconds,
            stats.transfer_seconds, stats.kernel_seconds);
}

// Both numberings are always written, whatever --input-ids says.
void print_json(FILE* out, const run_graphs& r, const run_result& res)
{
    fprintf(out, "{\"size\": %d, \"mapping\": ", res.size);
    print_pairs(out, r, res, true);
    fprintf(out, ", \"mapping_ordered\": ");
    print_pairs(out, r, res, false);
    // The backend is asked of the dispatch, since arguments.device may still say auto; threads is
    // 0 for a GPU run.
    fprintf(out, ", \"timeout\": %s, \"valid\": %s, \"seconds\": %.9f, \"backend\": \"%s\", \"threads\": %u",
            res.timed_out ? "true" : "false", res.valid ? "true" : "false", res.seconds,
            dev_backend() == BACKEND_GPU ? "gpu" : "cpu", dev_backend() == BACKEND_GPU ? 0 : dev_cpu_threads());
    fprintf(out, ", \"n0\": %d, \"n1\": %d, \"connected\": %s", n0, n1, arguments.connected ? "true" : "false");
    if (arguments.stats)
        print_stats_json(out);
    fprintf(out, "}\n");
}

void print_stats(FILE* out)
{
    fprintf(out, "stats: host nodes %llu, device nodes %llu, launches %llu, groups %llu\n", stats.host_nodes,
            stats.device_nodes, stats.launches, stats.groups);
    fprintf(out, "stats: seconds in host search %.6f, transfer %.6f, kernels %.6f\n", stats.host_seconds,
            stats.transfer_seconds, stats.kernel_seconds);
}
