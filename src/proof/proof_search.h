// The search of one thread with every step of its reasoning logged: the
// search of the device kernel over range records (the same steps: select,
// take, advance, split, the run's bound), driven by a loop of its own that
// tells the proof log what each step decided. Measures whose reasoning the
// log does not cover are not used: symmetry, the edge count and the mask
// layout (the tree is the same without it), and connected mode. The
// neighbour-count filter is followed in the form the log can show: its
// doomed vertices are branched on first (doomed_vertex.h).
#pragma once

#include <functional>

#include "proof/proof_log.h"
#include "proof/proof_parts.h"
#include "search/group_list.h"
#include "search/host_split.h"
#include "util/stop.h"

namespace mcis::proof {

// Where a part's lines lie: in the part file of a worker, from byte `from`
// to byte `to`.
struct part_span {
    unsigned worker = 0;
    long long from = 0, to = 0;
};

struct logged_search_result {
    bool complete = false;
    unsigned size = 0;           // the best size: the starting one or larger
    std::vector<unsigned> pairs; // its pairs, (v, w) in turn, search ids; empty when the start was kept
    unsigned long long steps = 0, branches = 0;
    unsigned open_bound = 0;   // after a stop: the bound of what was left
    bool proof_written = true; // false: the stop came while the proof was put together
};

// What a logged search has reached, for status lines: the best size, the
// largest size not ruled out yet, the steps so far.
struct logged_progress {
    unsigned size = 0, upper_bound = 0;
    unsigned long long steps = 0;
};
// Called on the calling thread about every `every` seconds (empty: never).
struct progress_report {
    std::function<void(const logged_progress&)> call;
    double every = 5;
};

// Searches the root group from a starting best of `best` pairs (already
// logged as a solution), logging every step; the proof is concluded when
// the search is complete.
logged_search_result logged_search(const search::host_inputs& in, const search::group_list& root, unsigned best,
                                   proof_log& log, const util::stop_condition& stop,
                                   const progress_report& report = {});

// The same search on `threads` threads, from the starting mapping `start`
// ((v, w) in turn, search ids), writing the whole proof to `path`: this
// thread searches the levels above the first and hands each node of that
// level to the workers as a part, which each logs in its own file; the proof
// is then the model's `o` line of the best mapping of all, and this thread's
// lines with every part spliced in where it was handed over; or, with
// `parts`, a proof in parts (proof_parts.h) whose top is at `path`.
logged_search_result logged_search_parallel(const search::host_inputs& in, const search::group_list& root,
                                            const std::vector<unsigned>& start, unsigned threads,
                                            const std::string& path, const model_ids& model,
                                            const std::vector<int>& order0, const std::vector<int>& order1,
                                            const util::stop_condition& stop, const progress_report& report = {},
                                            const parts_request* parts = nullptr);

} // namespace mcis::proof
