// What the phases of one solve share: its stop condition, its request, the
// prepared problem, and the phases, in the order solver.cpp runs them:
//   check_problem, check_memory    refuse what cannot be searched (problem.cpp)
//   prepare                        order, relation codes, masks, the root;
//   stopped_before_search          or the report of a run stopped first (problem.cpp)
//   host_phase                     the root or the groups to resume, the dives,
//                                  the symmetry pass, the cut (host_phase.cpp)
//   search_phase                   the device's search, alone or in turns with
//                                  decisions from the top (search_phase.cpp)
//   solve_with_proof               in place of the two, a solve that writes
//                                  its certificate (certificate_run.cpp)
//   finish_result                  the end of each of them (problem.cpp)
// Every phase takes the one stop condition and ends soon after it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/backend.h"
#include "mcis/handoff.h"
#include "mcis/mcis.h"
#include "search/group_list.h"
#include "search/host_split.h"
#include "search/incumbent.h"
#include "solver/test_hooks.h"
#include "util/clock.h"
#include "util/tuning.h"

namespace mcis::solver_layer {

using tuning::greedy_partners;
using tuning::greedy_restarts;
using tuning::greedy_seconds;
using tuning::symmetry_groups;
// Time limits from here on mean none.
constexpr double max_limit_seconds = 1e9;

// The run's one stop condition: the time limit from `start` and the cancel
// token. Limits beyond the clock's range (about 292 years), infinity among
// them, are no limit at all; a negative limit has passed already.
struct run_clock {
    util::instant start;
    util::instant deadline;
    util::stop_condition stop;

    run_clock(const options& opts, const cancel_token* cancel) : start(util::now()), deadline(start)
    {
        const bool limited = opts.time_limit != 0 && opts.time_limit < max_limit_seconds;
        if (limited && opts.time_limit > 0)
            deadline = util::after(start, opts.time_limit);
        stop = util::stop_condition(limited ? &deadline : nullptr, cancel ? &cancel->flag() : nullptr);
    }
};

// One solve's settings: the user's options, the part of the pair's search
// that the protocol asks for, and the tests' switches. The solver reads them from
// here only.
struct run_request {
    const options& opts;
    const handoff& part;
    const testing::schedule_switches& switches;
};

// The ordered graphs and everything the search reads of them.
struct search_problem {
    graph g0, g1;
    std::unique_ptr<device_layer::graph_matrices> matrices = std::make_unique<device_layer::graph_matrices>();
    std::vector<uchar> key0, key1; // each vertex's key code
    search_tactics tactics;
    search::group_list root;                 // the root node (none when no vertex can be paired)
    util::byte_budget* stack_room = nullptr; // what the workers' stacks may grow by (null: no limit)

    search::host_inputs inputs() const
    {
        return search::host_inputs{matrices->view(), key0.data(), key1.data(), tactics, matrices->wide};
    }
    // Whether a mapping proposed beside the search (pairs in its ids, two a
    // pair) keeps every rule of the problem, so that the search may prune
    // with its size (incumbent.h). Every such proposal passes here.
    bool admits(unsigned size, const unsigned* pairs) const
    {
        return search::is_solution(matrices->view(), key0.data(), key1.data(), tactics.connected, size, pairs);
    }
};

// Raises the run's best to a mapping found on the host (thread 0) when
// that is larger, pruning size included.
inline void raise_best(device_layer::run_words& run, const search::host_best& found)
{
    if (found.size <= run.best.size)
        return;
    run.best.size = found.size;
    run.best.thread = 0;
    std::copy(found.pairs.begin(), found.pairs.begin() + 2 * found.size, run.best.pairs);
    run.best_size = std::max(run.best_size, found.size);
}

// Deletes a problem. One of more than a quarter of a GB goes on a thread of
// its own: unmapping gigabytes of rows and matrices takes about a second,
// which a caller with a stopped run's report to give should not wait for.
struct release_beside_caller {
    void operator()(search_problem* p) const;
};
using owned_problem = std::unique_ptr<search_problem, release_beside_caller>;

// The search phase's verdict.
struct search_outcome {
    bool complete;
    unsigned upper; // when not complete: no mapping not found yet is larger
};

// problem.cpp
void check_problem(const graph& g0, const graph& g1, const options& opts);
unsigned long long usable_memory();
// Whether the search of a pair under these rules will read the graphs'
// adjacency rows in place of relation matrices, as far as the rules tell.
bool expects_adjacency_rows(const graph& g0, const graph& g1, const match_rules& rules);
// The pair's shape before its preparation, for a backend's refusal: its
// sizes, its id width, and the row words of the rows it is expected to read.
// Plain pairs that are large and sparse (or any plain pair, with
// force_lists, a test hook) get neighbour lists: the shape says how many
// entries they take.
void expect_shape(device_layer::graph_matrices& shape, const graph& g0, const graph& g1, const match_rules& rules,
                  bool force_lists = false);
// Returns the room for the stacks that grow with the search (0: no limit).
// *counted: the bytes counted (statistics::memory_estimate_bytes).
unsigned long long check_memory(const graph& g0, const graph& g1, const match_rules& rules,
                                const device_layer::graph_matrices& shape, unsigned threads, bool certificate,
                                unsigned long long* counted);
bool prepare(search_problem& p, const graph& g0, const graph& g1, const options& opts, const util::stop_condition& stop,
             result& res);
void stopped_before_search(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, result& res);
// The one end of every solve path: the mapping (`size` pairs, two ids a pair,
// in the ids of the graphs searched, which res.order0 and res.order1 take to
// the ids of g0 and g1, the caller's graphs), whether the search completed
// and the bound of what it left. A stop that left nothing able to beat the
// mapping has proved it all the same; then the stop's cause, the time, and
// the verifier's verdict on the caller's graphs, which no mapping that fails
// is ever complete against.
void finish_result(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, const unsigned* pairs,
                   unsigned size, bool complete, unsigned upper_bound, result& res);

// host_phase.cpp
bool add_checked(const search_problem& p, const std::vector<std::string>& groups, search::group_list& to, bool directed,
                 const util::stop_condition& stop);
size_t groups_wanted(const device_layer::backend& dev, const run_request& req);
void host_phase(const search_problem& p, const run_request& req, size_t wanted, const util::stop_condition& stop,
                search::group_list& pending, search::host_best& best, statistics& stats);
void append_as_strings(const search::group_list& groups, std::vector<std::string>& out);

// search_phase.cpp
search_outcome search_phase(device_layer::backend& dev, const search_problem& p, const run_request& req,
                            const run_clock& clock, search::group_list& pending, device_layer::run_words& run,
                            result& res, search::host_best& local_best);

// certificate_run.cpp
void check_proof_options(const run_request& req);
void write_unfinished_proof(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, result& res);
void solve_with_proof(const search_problem& p, const graph& g0_in, const graph& g1_in, const options& opts,
                      const testing::schedule_switches& switches, unsigned threads, const run_clock& clock,
                      result& res);

} // namespace mcis::solver_layer
