// Test helpers: a graph type of the tests' own, file writers for both formats,
// independent reference solvers, and a runner for the built program.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Whether this build runs under a sanitizer (ASan or TSan): every step is
// several times slower, freed memory is kept, and the runtime reserves
// terabytes of address space, so that it cannot start under ulimit -v.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

struct test_graph {
    int n = 0;
    std::vector<std::vector<char>> adj;
    std::vector<char> loop;

    explicit test_graph(int vertices = 0)
        : n(vertices), adj(vertices, std::vector<char>(vertices, 0)), loop(vertices, 0)
    {
    }
    void add(int v, int w)
    {
        if (v == w)
            loop[v] = 1;
        else
            adj[v][w] = adj[w][v] = 1;
    }
    int edges() const;
};

typedef std::vector<std::pair<int, int>> mapping_t;

test_graph random_graph(int n, double density, std::mt19937& rng);
// Graphs with large automorphism groups: K_n, C_n, P_n, the a x b (x c)
// grid, k disjoint copies of h, and K_{a,b}.
test_graph complete(int n);
test_graph cycle(int n);
test_graph path(int n);
test_graph grid(int a, int b, int c = 1);
test_graph copies(const test_graph& h, int k);
test_graph complete_bipartite(int a, int b);
// Two random graphs on 50 vertices of density 0.3: hours of search on any
// number of cores, for runs that must be stopped.
std::pair<test_graph, test_graph> hard_random_pair();
// A copy of g with its vertices renamed by a random permutation.
test_graph shuffled(const test_graph& g, std::mt19937& rng);

std::string write_lad(const test_graph& g, const std::string& name);
// Binary format; each edge is listed once, at its lower end (as a directed arc).
std::string write_binary(const test_graph& g, const std::string& name);
std::string write_bytes(const std::string& bytes, const std::string& name);
// 16-bit little-endian words, the binary format's.
std::string words(const std::vector<unsigned>& ws);
std::string temp_path(const std::string& name);

// Reads a LAD or binary file with the tests' own parser (no validation).
test_graph read_lad_file(const std::string& path);
test_graph read_binary_file(const std::string& path);

// True when m is one-to-one, pairs equal loop labels and preserves adjacency
// and non-adjacency in both directions.
bool is_common_induced(const test_graph& a, const test_graph& b, const mapping_t& m);
bool is_connected_subgraph(const test_graph& a, const std::vector<int>& vertices);
// Whether the vertices (of a graph of n) induce a connected graph under `adjacent`.
bool connected_among(int n, const std::vector<int>& vertices, const std::function<bool(int, int)>& adjacent);
// The first graph's vertices of a mapping.
std::vector<int> left_side(const mapping_t& m);

// Size of a maximum common induced subgraph: maximum clique of the
// compatibility graph of vertex pairs, by a colouring branch and bound.
int reference_mcis(const test_graph& a, const test_graph& b);
// Size of a maximum common connected induced subgraph, by brute force over
// the vertex subsets of a (a must be small).
int reference_connected_mcis(const test_graph& a, const test_graph& b);
// 1 + the largest common induced subgraph that extends the pair (v, w).
int reference_mcis_with_pair(const test_graph& a, const test_graph& b, int v, int w);

struct run_output {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program with the given argument string (shell-quoted by the
// caller); `prefix` goes before the program in the shell's command (a
// wrapper such as taskset, or a ulimit and a semicolon).
run_output run_mcis(const std::string& args, const std::string& prefix = "");

// A run's exit status, peak resident memory (as the kernel counts it for the
// child) and standard error.
struct peak_run {
    int status = -1;
    long peak_kb = 0;
    std::string err;
};

// Runs the program with `args` (split at spaces) and `input` on its
// standard input through a pipe.
peak_run run_with_peak(const std::string& args, const std::string& input);

struct parsed_report {
    bool ok = false;
    bool timed_out = false;
    bool invalid = false;
    int size = -1;
    mapping_t mapping;
};
parsed_report parse_report(const std::string& out);

} // namespace testing_support

#include "mcis/mcis.h"

namespace testing_support {

mcis::graph to_graph(const test_graph& g);

} // namespace testing_support
