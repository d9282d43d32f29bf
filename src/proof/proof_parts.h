// A proof in parts, each checked alone, so that a checker runs on every core.
//
// The parallel logged search hands nodes of the tree to its workers as parts;
// a part K ends by deriving its node's clause C_K (proof_log.h) from the
// model and the objective's constraint "sum of x >= best + 1" (B). A part
// whose lines are large enough is written as a proof of its own, the others
// stay in the proof that holds them. Every file is checked against the
// model followed by axioms, in this order:
//   - the top proof (PREFIX.pbp): for each part J that is its own and lies
//     in it, W_J = "weight times each literal of C_J, plus every ~x,
//     >= weight - best" (C_J, or at most `best` pairs), where `weight` is
//     the model's number of variables; it begins with the `o` line of the
//     best mapping, and derives C_J from W_J and the objective in one `pol`
//     where J's lines were;
//   - part K (PREFIX.part-K.pbp): B; then for each literal of C_K its
//     negation as a unit; then W_J for each part J that lies in it. It
//     derives C_K as before, and so the empty clause.
// So part K proves that the model implies W_K; with every part accepted,
// the top's refutation holds for the model alone. The parts a file names
// are in increasing order of K. PREFIX.parts lists them: "mcis proof parts
// 1", "best B", then for each part one line "part K in P C_K", P being "top"
// or the part that holds it, C_K as the proof writes clauses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "proof/model.h"
#include "util/stop.h"

namespace mcis::proof {

constexpr long no_part = -1;

// Where a part's lines lie: in the part file of a worker, from byte `from`
// to byte `to`.
struct part_span {
    unsigned worker = 0;
    long long from = 0, to = 0;
};

// A part's node: the part whose search handed it over (no_part: the first
// thread's, above the parts), its level, and its clause's literals (kept
// only for a proof in parts).
struct part_place {
    long parent = no_part;
    unsigned level = 0;
    std::string clause;
};

struct part_source {
    part_place place;
    part_span span;
    bool done = false;
};

// How a proof in parts is written: under `prefix`, parts of at least
// `least_bytes` of lines each as a file of its own.
struct parts_request {
    std::string prefix;
    unsigned long long least_bytes = 0;
};

// Writes the top proof to `top_path` (the `o` line of `best`, `size` pairs,
// search ids, then the first thread's lines at `main_path`), the parts that
// are proofs of their own, and PREFIX.parts. `worker_path(w)` names worker
// w's file. Returns false when the stop came first (what was written is
// then no proof).
bool write_in_parts(const std::vector<part_source>& parts, const std::string& main_path,
                    const std::function<std::string(unsigned)>& worker_path, const std::string& top_path,
                    const parts_request& request, const unsigned* best, unsigned size, const model_ids& model,
                    const std::vector<int>& order0, const std::vector<int>& order1, const util::stop_condition& stop);

// The file of part K's proof, and the list of parts.
std::string part_proof_path(const std::string& prefix, size_t k);
std::string parts_list_path(const std::string& prefix);
// Removes the list and every part proof of an earlier run under `prefix`.
void remove_parts(const std::string& prefix);

} // namespace mcis::proof
