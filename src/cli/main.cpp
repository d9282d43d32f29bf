// The mcis program: arguments, files, solve, report or JSON.
// This is the only place that prints or decides exit statuses.
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/arguments.h"
#include "cli/molecules.h"
#include "cli/stops.h"
#include "cli/report.h"

using namespace mcis;
using namespace mcis::cli;

namespace {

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

options solve_options(const arguments& a, const run_limit& limit)
{
    options o;
    o.measures = a.measures;
    o.connected = a.connected;
    o.rules = a.rules;
    o.time_limit = limit.left();
    if (a.proof)
        o.proof = a.proof;
    if (a.proof_part_bytes >= 0) {
        o.proof_in_parts = true;
        o.proof_part_bytes = static_cast<unsigned long long>(a.proof_part_bytes);
        o.proof_disk_bytes = static_cast<unsigned long long>(a.proof_disk_bytes);
    }
    if (a.verbose)
        o.progress = [](const std::string& line) {
            fputs(line.c_str(), stdout);
            fputc('\n', stdout);
        };
    const double every = a.progress_every >= 0 ? a.progress_every : isatty(STDERR_FILENO) ? 5 : 0;
    if (every > 0) {
        o.status_every = every;
        o.status = [](const run_status& now) { fprintf(stderr, "%s\n", status_line(now).c_str()); };
    }
    return o;
}

// A line of text on one line, naming the file once.
std::string naming_file(const std::string& path, std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    return message.compare(0, path.size() + 2, path + ": ") == 0 ? message : path + ": " + message;
}

// The files of one pair, read and checked the one way both modes use. A
// single run prints `headers` (the binary reader's announcements) and, on
// failure, `failure` (the reader's own text); a batch's JSON carries `line`.
struct pair_input {
    graph g0, g1;
    std::string headers, failure, line, warnings;
    bool ok = false;
};

// True when the file starts like text (a LAD or DIMACS file read as binary).
bool looks_like_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    char c[2] = {0, 0};
    f.read(c, 2);
    return f.gcount() == 2 && (isdigit(static_cast<unsigned char>(c[0])) || c[0] == 'c' || c[0] == 'p')
           && (isdigit(static_cast<unsigned char>(c[1])) || isspace(static_cast<unsigned char>(c[1])));
}

// Whether reading `path` ("": standard input) may block in the system
// (anything but a regular file, a FIFO above all).
bool may_block(const std::string& path)
{
    struct stat st;
    const int got = path.empty() ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    return got != 0 || !S_ISREG(st.st_mode);
}

// A pair's two graphs; with `from_stdin`, a name "-" is standard input.
pair_input load_pair(const std::string& fa, const std::string& fb, const arguments& a, const run_limit& limit,
                     bool from_stdin = false)
{
    pair_input p;
    for (int k = 0; k < 2; k++) {
        const std::string& path = k == 0 ? fa : fb;
        const bool stdin_graph = from_stdin && path == "-";
        const file_format format = format_of(path, a);
        read_result r = limit.reading(may_block(stdin_graph ? "" : path), [&](const std::atomic<bool>* stop) {
            return stdin_graph ? read_graph_stdin(format, stop) : read_graph_file(path, format, stop);
        });
        if (r.announced_vertices >= 0) // what an ARG file announces, as the program has always said it
            p.headers += std::to_string(r.announced_vertices) + " vertices\ntavro2\n";
        p.warnings += r.warning;
        if (!r.ok) {
            p.failure = r.message;
            const bool opened = r.message.find(": Cannot open file: ") == std::string::npos;
            if (format == file_format::binary && opened && !stdin_graph && looks_like_text(path))
                p.failure = naming_file(path, p.failure) + " It looks like text: for LAD files give -l.\n";
            p.line = naming_file(stdin_graph ? "standard input" : path, p.failure);
            return p;
        }
        (k == 0 ? p.g0 : p.g1) = std::move(r.value);
    }
    for (int k = 0; k < 2; k++) {
        const std::string problem = check_edge_labels(k == 0 ? p.g0 : p.g1, a.rules);
        if (!problem.empty()) {
            p.line = (k == 0 ? fa : fb) + ": " + problem;
            p.failure = p.line + "\n";
            return p;
        }
    }
    p.ok = true;
    return p;
}

// Labels asked for where the files carry none compare nothing, and a modulus
// without labels compares nothing either: say so.
void warn_about_missing_labels(const pair_input& in, const arguments& a)
{
    const label_kind k = a.rules.labels;
    if (k == label_kind::none && a.rules.label_mod != 0)
        fprintf(stderr, "mcis: warning: --label-mod compares nothing without --labels\n");
    const bool vertex = k == label_kind::vertex || k == label_kind::both;
    const bool edge = k == label_kind::edge || k == label_kind::both;
    if (vertex && in.g0.vertex_labels.empty() && in.g1.vertex_labels.empty())
        fprintf(stderr, "mcis: warning: neither file carries vertex labels, so --labels compares none of them\n");
    if (edge && in.g0.arc_labels.empty() && in.g1.arc_labels.empty())
        fprintf(stderr, "mcis: warning: neither file carries edge labels, so --labels compares none of them\n");
}

// Ends the program once its report is written: the solver's threads and the
// graphs' memory (gigabytes on large pairs, a fifth of a second to free) go
// with the process, so that a run ends at its time limit. Sanitized builds
// return as usual, so that their checks at exit still run.
// The measures a certificate's search runs without, as a list in words.
std::string measures_a_proof_runs_without()
{
    std::vector<const char*> names;
    for (unsigned k = 0; k < search_measure_count; k++)
        if (search_measures[k].proof_runs_without)
            names.push_back(search_measures[k].proof_runs_without);
    std::string text;
    for (size_t k = 0; k < names.size(); k++)
        text += std::string(k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

[[noreturn]] void end_process(int status)
{
    fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    exit(status);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    exit(status);
#endif
#endif
    _exit(status);
}

// Standard output that could not be written (a full disk, a closed pipe)
// is an error of the run: status 1, with the reason on standard error.
int checked_output(FILE* out, int status)
{
    const bool failed = fflush(out) != 0 || ferror(out);
    if (failed) {
        fprintf(stderr, "mcis: cannot write the results to standard output\n");
        return status == 0 ? 1 : status;
    }
    return status;
}

int run_single(const arguments& a, const run_limit& limit)
{
    FILE* json = a.json ? reserve_stdout_for_json() : nullptr;
    pair_input in = load_pair(a.filename1, a.filename2, a, limit, true);
    if (!a.json)
        fputs(in.headers.c_str(), stdout);
    fflush(stdout);
    fputs(in.warnings.c_str(), stderr);
    if (!in.ok) {
        fflush(stdout);
        fputs(in.failure.c_str(), stderr);
        return exit_status(1);
    }
    warn_about_missing_labels(in, a);

    solver s(a.where, a.threads, true);
    if (a.verbose)
        printf("%s\n", s.describe().c_str());
    result res = s.solve(in.g0, in.g1, solve_options(a, limit), &interrupt);
    // After the run, so that a proof that could not be written says only why.
    if (a.proof)
        fprintf(stderr, "mcis: the certificate's search ran without %s, whose steps the proof does not log yet\n",
                measures_a_proof_runs_without().c_str());
    if (res.out_of_memory)
        fprintf(stderr, "mcis: the search stopped early: its stacks ran out of memory (fewer --threads take less)\n");
    if (a.proof && !res.certificate) {
        const std::string unfinished = std::string(a.proof) + ".pbp.unfinished";
        if (access(unfinished.c_str(), F_OK) == 0)
            fprintf(stderr,
                    "mcis: no certificate: the run stopped before its proof concluded; %s holds its steps "
                    "so far, which prove no optimum\n",
                    unfinished.c_str());
        else
            fprintf(stderr, "mcis: no certificate was written: the run stopped before it was whole (while the "
                            "model was written, or the parts of a complete proof were joined)\n");
    }
    const run_facts facts{in.g0.n, in.g1.n, a.connected, a.stats, a.rules, a.proof};
    // A mapping that fails the verifier is the program's fault, never an answer.
    if (!res.valid)
        fprintf(stderr, "mcis: the mapping found fails the verifier (%s); please report it\n",
                res.fault.substr(0, res.fault.find('\n')).c_str());
    int status = exit_status(res.valid ? 0 : 1);
    if (json) {
        fputs(res.fault.c_str(), stdout);
        fprintf(json, "%s\n", json_object(res, facts).c_str());
        status = checked_output(json, status);
        fclose(json);
    } else {
        const bool dimacs = format_of(a.filename1, a) == file_format::dimacs;
        print_report_head(stdout, res, a.input_ids, dimacs ? 1 : 0);
        print_report_tail(stdout, res);
    }
    if (a.stats)
        print_stats(stderr, res.stats);
    end_process(checked_output(stdout, status));
}

// One line of a batch list: two file names. A line with a tab holds the
// two names split by it (each name as it is, spaces included); otherwise
// they are separated by white space, and a name in double quotes may hold
// spaces, with \" and \\ for a quote and a backslash.
bool split_pair(const std::string& line, std::string& first, std::string& second)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    std::vector<std::string> names;
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) {
        if (text.find('\t', tab + 1) != std::string::npos)
            return false;
        names = {text.substr(0, tab), text.substr(tab + 1)};
        if (names[0].empty() || names[1].empty())
            return false;
    } else {
        for (size_t i = 0; i < text.size();) {
            if (isspace(static_cast<unsigned char>(text[i]))) {
                i++;
                continue;
            }
            std::string name;
            if (text[i] == '"') {
                bool closed = false;
                for (i++; i < text.size(); i++) {
                    if (text[i] == '"') {
                        closed = true;
                        i++;
                        break;
                    }
                    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                        i++;
                    name += text[i];
                }
                if (!closed || (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))))
                    return false;
            } else {
                for (; i < text.size() && !isspace(static_cast<unsigned char>(text[i])); i++)
                    name += text[i];
            }
            names.push_back(name);
        }
    }
    if (names.size() != 2)
        return false;
    first = names[0];
    second = names[1];
    return true;
}

// Lines of a batch list longer than this are refused (a list such as
// /dev/zero would otherwise grow without bound).
constexpr size_t longest_batch_line = 1 << 16;

// The list "-" is standard input.
bool list_on_stdin(const char* path)
{
    return strcmp(path, "-") == 0;
}

// What messages call the list.
const char* batch_list_name(const char* path)
{
    return list_on_stdin(path) ? "standard input" : path;
}

// The non-blank lines of a batch list with their line numbers; false with a
// message on standard error when the list cannot be read.
bool read_batch_list(const char* path, std::vector<std::pair<size_t, std::string>>& lines)
{
    std::ifstream file;
    if (!list_on_stdin(path)) {
        // The system's reason, which a stream does not keep.
        struct stat st;
        const int opened = stat(path, &st) == 0 ? 0 : errno;
        if (opened != 0 || S_ISDIR(st.st_mode)) {
            fprintf(stderr, "%s: cannot open the batch list: %s.\n", path,
                    opened != 0 ? strerror(opened) : "it is a directory");
            return false;
        }
        errno = 0;
        file.open(path);
        if (!file) {
            fprintf(stderr, "%s: cannot open the batch list: %s.\n", path, strerror(errno ? errno : EACCES));
            return false;
        }
    }
    std::istream& list = list_on_stdin(path) ? std::cin : file;
    path = batch_list_name(path);
    size_t number = 0;
    std::string line;
    for (int c; (c = list.get()) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            if (line.size() > longest_batch_line) {
                fprintf(stderr, "%s: line %zu: longer than %zu bytes; a batch list names two files per line\n", path,
                        number + 1, longest_batch_line);
                return false;
            }
            continue;
        }
        number++;
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines.push_back({number, line});
        line.clear();
    }
    if (list.bad()) {
        fprintf(stderr, "%s: cannot read the batch list\n", path);
        return false;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos)
        lines.push_back({number + 1, line});
    return true;
}

// A relative path in a batch list names a file beside the list: this
// prefix goes before it. A list read from standard input, a pipe or any
// other stream names files from the current directory (no prefix); a file
// reached through a descriptor (/dev/fd/N, /dev/stdin, /proc/self/fd/N), from
// the directory of the file it opens.
std::string batch_base(const char* list)
{
    struct stat st;
    if (list_on_stdin(list) || stat(list, &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::string path = list;
    if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) {
        char* real = realpath(list, nullptr);
        if (!real)
            return "";
        path = real;
        free(real);
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string relative_to_list(const std::string& base, const std::string& path)
{
    return path.empty() || path[0] == '/' ? path : base + path;
}

// --batch: JSON Lines on standard output, one object per pair. Progress and
// statistics go to standard error. The status is 0 when every pair was solved.
int run_batch(const arguments& a)
{
    std::vector<std::pair<size_t, std::string>> lines;
    if (!read_batch_list(a.batch, lines))
        return exit_status(1);
    const std::string base = batch_base(a.batch), list_name = batch_list_name(a.batch);

    FILE* out = reserve_stdout_for_json();
    solver s(a.where, a.threads, true);
    if (a.verbose)
        printf("%s\n", s.describe().c_str());
    bool all_ok = true;
    for (const auto& [number, line] : lines) {
        std::string fa, fb;
        const bool named = split_pair(line, fa, fb);
        std::string head =
            "{\"file_a\": " + json_string(named ? fa : line) + ", \"file_b\": " + json_string(named ? fb : "") + ", ";
        if (signalled()) {
            fprintf(out, "%s\"status\": \"not run\"}\n", head.c_str());
            continue;
        }
        std::string error;
        std::string body;
        bool interrupted = false;
        if (named) {
            fa = relative_to_list(base, fa);
            fb = relative_to_list(base, fb);
        }
        if (!named) {
            error = list_name + ": line " + std::to_string(number)
                    + ": a batch line names two files, separated by white space (a name with spaces in double quotes) "
                      "or by one tab";
        } else {
            const run_limit limit(a.timeout);
            pair_input in = load_pair(fa, fb, a, limit);
            fputs(in.warnings.c_str(), stderr);
            if (!in.ok) {
                error = in.line;
            } else {
                // A pair the solver refuses (beyond a limit, out of memory)
                // is this pair's error; the list goes on.
                try {
                    result res = s.solve(in.g0, in.g1, solve_options(a, limit), &interrupt);
                    const run_facts facts{in.g0.n, in.g1.n, a.connected, a.stats, a.rules};
                    body = json_object(res, facts);
                    interrupted = res.interrupted;
                    all_ok = all_ok && res.valid;
                    if (a.stats)
                        print_stats(stderr, res.stats);
                } catch (const input_error& e) {
                    error = e.what();
                } catch (const std::bad_alloc&) {
                    error = "out of memory";
                }
            }
        }
        if (!error.empty()) {
            all_ok = false;
            // Every error says which line of the list it belongs to.
            const std::string where = list_name + ": line " + std::to_string(number) + ": ";
            if (error.compare(0, where.size(), where) != 0)
                error = where + error;
            fprintf(out, "%s\"status\": \"error\", \"error\": %s}\n", head.c_str(), json_string(error).c_str());
        } else {
            fprintf(out, "%s\"status\": \"%s\", %s\n", head.c_str(), interrupted ? "interrupted" : "ok",
                    body.c_str() + 1);
        }
        fflush(out);
    }
    const int status = checked_output(out, exit_status(all_ok ? 0 : 1));
    fclose(out);
    end_process(status);
}

} // namespace

int main(int argc, char** argv)
{
    install_signal_handlers();
    const auto started = std::chrono::steady_clock::now();
    const arguments a = parse_command_line(argc, argv);
    if (!a.batch && !a.format_given) {
        const bool first = is_molecule_input(a.filename1), second = is_molecule_input(a.filename2);
        if (first && second)
            return signalled() ? exit_status(1) : run_molecules(a);
        if (first != second) {
            fprintf(stderr, "mcis: '%s' is read as a molecule and '%s' as a graph: give two molecules or two graphs\n",
                    first ? a.filename1 : a.filename2, first ? a.filename2 : a.filename1);
            return 1;
        }
    }
    const std::string for_molecules = molecule_only_option(a);
    if (!for_molecules.empty()) {
        fprintf(stderr, "mcis: %s is for molecules (SMILES strings, .mol, .sdf or .smi files), not graphs\n",
                for_molecules.c_str());
        return 64;
    }
    try {
        return a.batch ? run_batch(a) : run_single(a, run_limit(a.timeout, started));
    } catch (const device_error& e) {
        fflush(stdout);
        fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const input_error& e) {
        fflush(stdout);
        fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // What was printed so far stays; the reason goes to standard error.
        fflush(stdout);
        fprintf(stderr, "mcis: out of memory\n");
        return 1;
    } catch (const std::system_error& e) {
        // The worker threads could not be started (a process or memory limit).
        fflush(stdout);
        fprintf(stderr, "mcis: cannot start the worker threads: %s\n", e.what());
        return 1;
    }
}
