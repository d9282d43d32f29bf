// Entry point: command line, graphs, search, report.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "gpu/check.h"
#include "gpu/dispatch.h"
#include "run/cli.h"
#include "run/report.h"
#include "run/run_state.h"
#include "run/setup.h"
#include "run/verifier.h"
#include "search/host_search.h"

// With --json, standard output carries the JSON object alone: everything else
// the run prints (progress, the verifier's line, error messages) is sent to
// standard error. Returns the stream the JSON goes to.
static FILE* reserve_stdout_for_json()
{
    fflush(stdout);
    int json_fd = dup(STDOUT_FILENO);
    FILE* json = json_fd >= 0 ? fdopen(json_fd, "w") : nullptr;
    if (!json || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        fprintf(stderr, "Cannot set up standard output for --json\n");
        exit(1);
    }
    return json;
}

int main(int argc, char** argv)
{
    parse_command_line(argc, argv);
    FILE* json = arguments.json ? reserve_stdout_for_json() : nullptr;

    run_graphs r;
    setup_run(&r);

    dev_choose_backend(arguments.device, arguments.threads);
    CheckCudaErrorAux("main", 634, "cudaDeviceReset()", dev_reset());
    if (arguments.verbose) {
        char line[256];
        dev_describe_backend(line, sizeof line);
        printf("%s\n", line);
    }
    move_graphs_to_gpu(r.g0, r.g1);

    uchar incumbent[MAX_GRAPH_SIZE][2];
    uchar incumbent_size = 0;
    start = now();
    mcs(incumbent, &incumbent_size);
    const double seconds = compute_elapsed_sec(start);

    run_result res{incumbent, incumbent_size, arguments.timeout == -1, true, seconds};
    if (json) {
        res.valid = check_sol(r.g0, r.g1, incumbent, incumbent_size);
        print_json(json, r, res);
        fclose(json);
    } else {
        print_report_head(stdout, r, res, arguments.input_ids);
        res.valid = check_sol(r.g0, r.g1, incumbent, incumbent_size);
        print_report_tail(stdout, res);
    }
    if (arguments.stats)
        print_stats(stderr);
    fflush(stdout);
    free_graph(r.g0);
    free_graph(r.g1);
    return 0;
}
