// The mcis program: arguments, files, solve, report or JSON.
// This is the only place that prints or decides exit statuses.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <unistd.h>

#include "cli/arguments.h"
#include "cli/report.h"

using namespace mcis;
using namespace mcis::cli;

namespace {

// The first SIGINT or SIGTERM cancels the search, which then reports the
// best mapping found; a second one ends the process at once.
cancel_token interrupt;
volatile sig_atomic_t first_signal = 0;

extern "C" void on_signal(int sig)
{
    if (first_signal != 0)
        _exit(128 + first_signal);
    first_signal = sig;
    interrupt.cancel();
}

void install_signal_handlers()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int exit_status(int normal)
{
    return first_signal ? 128 + first_signal : normal;
}

// With --json, standard output carries the JSON object alone: everything else
// the run prints (progress, the verifier's line, error messages) is sent to
// standard error. Returns the stream the JSON goes to.
FILE* reserve_stdout_for_json()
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

options solve_options(const arguments& a)
{
    options o;
    o.connected = a.connected;
    o.rules = a.rules;
    o.time_limit = a.timeout;
    if (a.verbose)
        o.progress = [](const std::string& line) {
            fputs(line.c_str(), stdout);
            fputc('\n', stdout);
        };
    return o;
}

// Reads one file; on failure prints what the reader would have printed and
// returns false.
bool read_for_run(const char* path, file_format format, bool show_header, graph& out)
{
    read_result r = read_graph_file(path ? path : "", format);
    if (show_header)
        fputs(r.header.c_str(), stdout);
    if (!r.ok) {
        fputs(r.message.c_str(), stdout);
        return false;
    }
    out = r.value;
    return true;
}

// Undirected edge labels need one label per edge; names the file otherwise.
bool labels_fit(const char* path, const graph& g, const match_rules& rules)
{
    const std::string problem = check_edge_labels(g, rules);
    if (problem.empty())
        return true;
    printf("%s: %s\n", path, problem.c_str());
    return false;
}

int run_single(const arguments& a)
{
    FILE* json = a.json ? reserve_stdout_for_json() : nullptr;
    graph g0, g1;
    if (!read_for_run(a.filename1, a.format, !a.json, g0) || !read_for_run(a.filename2, a.format, !a.json, g1))
        return 1;
    if (!labels_fit(a.filename1, g0, a.rules) || !labels_fit(a.filename2, g1, a.rules))
        return 1;

    solver s(a.where, a.threads, true);
    if (a.verbose)
        printf("%s\n", s.describe().c_str());
    install_signal_handlers();
    result res = s.solve(g0, g1, solve_options(a), &interrupt);
    const run_facts facts{g0.n, g1.n, a.connected, a.stats, a.rules};
    if (json) {
        fputs(res.fault.c_str(), stdout);
        fprintf(json, "%s\n", json_object(res, facts).c_str());
        fclose(json);
    } else {
        print_report_head(stdout, res, a.input_ids);
        print_report_tail(stdout, res);
    }
    if (a.stats)
        print_stats(stderr, res.stats);
    fflush(stdout);
    return exit_status(0);
}

// One line of a batch list: two file names separated by white space.
bool split_pair(const std::string& line, std::string& first, std::string& second)
{
    std::istringstream words(line);
    std::string extra;
    return static_cast<bool>(words >> first >> second) && !(words >> extra);
}

// A reader's message on one line, naming the file once.
std::string naming_file(const std::string& path, std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    return message.compare(0, path.size() + 2, path + ": ") == 0 ? message : path + ": " + message;
}

// --batch: JSON Lines on standard output, one object per pair. Progress and
// statistics go to standard error. The status is 0 when every pair was solved.
int run_batch(const arguments& a)
{
    std::ifstream list(a.batch);
    if (!list) {
        fprintf(stderr, "%s: cannot open the batch list\n", a.batch);
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines.push_back(line);

    FILE* out = reserve_stdout_for_json();
    const file_format format = a.format;
    solver s(a.where, a.threads, true);
    if (a.verbose)
        printf("%s\n", s.describe().c_str());
    install_signal_handlers();
    bool all_ok = true;
    for (const std::string& line : lines) {
        std::string fa, fb;
        const bool named = split_pair(line, fa, fb);
        std::string head = "{\"file_a\": " + json_string(named ? fa : line) + ", \"file_b\": "
                           + json_string(named ? fb : "") + ", ";
        if (first_signal) {
            fprintf(out, "%s\"status\": \"not run\"}\n", head.c_str());
            continue;
        }
        std::string error;
        graph g0, g1;
        if (!named) {
            error = "a batch line names two files separated by white space";
        } else {
            read_result r0 = read_graph_file(fa, format);
            read_result r1 = r0.ok ? read_graph_file(fb, format) : read_result{};
            if (!r0.ok)
                error = naming_file(fa, r0.message);
            else if (!r1.ok)
                error = naming_file(fb, r1.message);
            else if (!check_edge_labels(r0.value, a.rules).empty())
                error = fa + ": " + check_edge_labels(r0.value, a.rules);
            else if (!check_edge_labels(r1.value, a.rules).empty())
                error = fb + ": " + check_edge_labels(r1.value, a.rules);
            g0 = r0.value;
            g1 = r1.value;
        }
        if (!error.empty()) {
            all_ok = false;
            fprintf(out, "%s\"status\": \"error\", \"error\": %s}\n", head.c_str(), json_string(error).c_str());
            fflush(out);
            continue;
        }
        result res = s.solve(g0, g1, solve_options(a), &interrupt);
        const run_facts facts{g0.n, g1.n, a.connected, a.stats, a.rules};
        std::string body = json_object(res, facts);
        fprintf(out, "%s\"status\": \"ok\", %s\n", head.c_str(), body.c_str() + 1);
        fflush(out);
        if (a.stats)
            print_stats(stderr, res.stats);
    }
    fclose(out);
    return exit_status(all_ok ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    const arguments a = parse_command_line(argc, argv);
    try {
        return a.batch ? run_batch(a) : run_single(a);
    } catch (const device_error& e) {
        fflush(stdout);
        fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const input_error& e) {
        fflush(stdout);
        printf("%s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        return 255;
    }
}
