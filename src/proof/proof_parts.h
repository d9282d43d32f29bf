// A proof in parts, each checked alone, so that a checker runs on every core,
// and each written as soon as its part of the tree is done.
//
// The parallel logged search hands nodes of the tree to its workers as parts
// (a part may hand over nodes of its own); part K ends by deriving its node's
// clause C_K (proof_log.h) from the model and the goal "sum of x >= b + 1",
// b being the best size known. A part whose own lines are at least the least
// size is proved alone; a smaller one stays in the file that holds it (the
// nearest part above it that is proved alone, or the top). Once a part and
// every part below it are done, the part "closes": its b is the best size
// then, and when it is proved alone its file is written at once. Every file
// is checked against the model followed by axioms, in this order:
//   - part K (PREFIX.part-K.pbp): "sum of x >= b_K + 1"; then for each
//     literal of C_K its negation as a unit;
//   - every file: for each part J proved alone that it holds, W_J = "weight
//     times each literal of C_J, plus every ~x, >= weight - b_J" (C_J, or at
//     most b_J pairs), `weight` being the model's number of variables.
//     Where J's lines were, the file derives C_J from W_J and its goal in
//     one `pol`; its goal is at least b_J + 1, since J closed first;
//   - the top (PREFIX.pbp) begins with the `o` line of the best mapping,
//     whose goal is then "sum of x >= best + 1".
// So part K proves that the model implies W_K; with every part accepted, the
// top's refutation holds for the model alone. The parts a file holds are in
// increasing order of K. PREFIX.parts lists them as they are written: "mcis
// proof parts 1"; for each part kept in its holder "kept K in P", and for
// each part proved alone "part K in P best b_K C_K" after the lines of the
// parts kept in it, P being the part that handed K over, or "top"; and last,
// when the top is written, "best B".
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "proof/model.h"
#include "util/stop.h"

namespace mcis::proof {

constexpr long no_part = -1;

// A part's node: the part whose search handed it over (no_part: the first
// thread's, above the parts), its level, and its clause's literals.
struct part_place {
    long parent = no_part;
    unsigned level = 0;
    std::string clause;
};

// How a proof in parts is written: under `prefix`, parts of at least
// `least_bytes` of lines each as a file of its own, waiting while those
// written and not yet removed (by a check) hold more than `disk_bytes`.
struct parts_request {
    std::string prefix;
    unsigned long long least_bytes = 0;
    unsigned long long disk_bytes = 0; // the parts written and not removed since, at most (0: no bound)
    // Tests (0: off): each part handed over by the first thread hands its
    // first child over too, and the worker that closes a part handed over by
    // a part waits this long before it writes the files that closed, so
    // that the part holding them may close on another thread and be written
    // first.
    double delay_parts_in_parts = 0;
};

// One file to write: a part proved alone (or the top), with what its lines
// need: the lines of every part kept in it, and the W of each part proved
// alone that it holds.
struct unit_plan {
    long unit = no_part; // no_part: the top
    std::string lines;   // its own lines (the top's: the first thread's)
    unsigned best = 0;   // b: its goal is "sum of x >= b + 1"
    std::string clause;  // a part's clause, whose literals it assumes false
    struct mark {
        std::string lines; // kept here: its lines
        unsigned level = 0;
        long long held = -1; // proved alone: the index of its W among this file's
    };
    std::map<size_t, mark> marks;        // the parts whose marks its lines (or its kept parts' lines) hold
    std::vector<std::string> lines_used; // its own and its kept parts' line files
    std::string listed;                  // its lines of PREFIX.parts
};

// The tree of parts, as the search hands them over and finishes them. Not
// thread-safe: the search calls it under its lock.
class part_tree {
  public:
    explicit part_tree(const parts_request& request) : request_(request) {}
    // Part k (numbered in order from 0) is handed over.
    void add(size_t k, const part_place& place);
    // Part k's search ended, its lines in `lines` (`bytes` of them). Returns
    // the files that can be written now, each with b = `best`.
    std::vector<unit_plan> finished(size_t k, const std::string& lines, long long bytes, bool complete, unsigned best);
    // The top's file, once every part is done.
    unit_plan top(const std::string& lines, unsigned best) const;

  private:
    struct node {
        part_place place;
        std::string lines;
        std::vector<size_t> children;
        size_t open_below = 0; // children not closed yet
        bool done = false, alone = false, closed = false;
    };
    void close(size_t k, unsigned best, std::vector<unit_plan>& out);
    unit_plan plan(long unit, const std::string& lines, const std::vector<size_t>& children, unsigned best) const;
    parts_request request_;
    std::vector<node> nodes_;
    std::vector<size_t> top_children_;
};

// What a proof in parts holds on disk: the parts' proofs written and listed
// and not removed since (a check that follows the run removes each it
// accepts), and the files of the parts' lines, which grow as the parts are
// searched and go once the file that holds them is written. Thread-safe.
class written_parts {
  public:
    explicit written_parts(unsigned long long limit) : limit_(limit) {}
    // A part's proof, written and listed: a check may remove it now.
    void add(const std::string& path);
    // A part's lines, from when its search begins until they are removed.
    void lines_begun(const std::string& path);
    void lines_removed(const std::string& path);
    // Waits until the proofs and lines still on disk take at most the
    // limit, or no proof is left that a check could remove (the lines of
    // the parts in flight then pass the limit alone). Returns false when
    // `ended` says so first; throws input_error when no proof has been
    // removed for `patience` seconds (no check follows the run).
    bool wait_for_room(const std::function<bool()>& ended, double patience = 600);

  private:
    unsigned long long limit_;
    std::mutex lock_;
    std::vector<std::pair<std::string, unsigned long long>> files_;
    unsigned long long bytes_ = 0;
    std::set<std::string> lines_;
};

// Writes a plan's file: the part's proof to part_proof_path, or the top's to
// `top_path` beginning with the `o` line of `best` (`size` pairs, search
// ids). Returns false when the stop came first (what was written is then no
// proof); throws input_error when a file cannot be written.
bool write_unit(const unit_plan& plan, const parts_request& request, const std::string& top_path, const unsigned* best,
                unsigned size, const model_ids& model, const std::vector<int>& order0, const std::vector<int>& order1,
                const util::stop_condition& stop);

// The file of part K's proof, and the list of parts.
std::string part_proof_path(const std::string& prefix, size_t k);
std::string parts_list_path(const std::string& prefix);
// Removes the list and every part proof of an earlier run under `prefix`.
void remove_parts(const std::string& prefix);

} // namespace mcis::proof
