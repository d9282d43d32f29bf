// A proof of optimality in VeriPB's format 1.1, written as the search goes.
// A node of the search is its mapping M (pairs set to 1) and the vertices U
// left unmatched on the way to it (all of their variables 0); its clause
//     sum over M of ~x  +  sum over U of their x  >= 1
// says that no mapping better than the incumbent extends it. The log holds:
//   - an `o` line for each incumbent, a full assignment; the checker then
//     adds "sum of x >= size + 1", the objective constraint of what follows;
//   - a node cut by its bound: `pol`, the objective constraint plus the
//     "at most one" rows of M and, for each class, of its smaller side
//     (rows of its first-graph vertices or columns of its second-graph
//     ones); the node's clause then follows by reverse unit propagation
//     (the classes' other variables are 0 by the induced condition), and
//     the sum is deleted again;
//   - a node whose children are all refuted: its clause by reverse unit
//     propagation, from its children's clauses;
//   - at the end, the root's clause, which is empty (">= 1"), and `c`.
// Each clause of a node of mapping size L is written at VeriPB's level L
// (`# L`). Once a node's own clause is derived, `w L+1` wipes its children's
// clauses and everything below: the node's clause is a subset of each
// child's, so it propagates whatever they did, and the checker's database
// holds the open path's clauses instead of the whole tree's. The incumbents'
// objective constraints go to level 0, which is never wiped.
// Ids are the search's (degree-ordered); the log writes the input's.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proof/model.h"
#include "util/stop.h"

namespace mcis::proof {

// A vertex left unmatched: of the first graph (left) or the second, with
// the partners its class offered when it was left (search ids): its other
// pairs are 0 at that node and below, by the induced condition.
//
// Of those partners, a node's clause names the ones that the mapping's pairs
// since `level` have not ruled out. `open` keeps them for the mapping as it
// stands, one list a pair: list k is open[ends[k-1] .. ends[k]) (from 0 for
// k = 0), the partners that agree with the pairs at levels level ..
// level+k-1; list 0 is the partners themselves.
// Invariant: ends is never empty, and every list kept is that of the
// current mapping; the search forgets the lists past a level whose pair it
// changes (forget_from).
struct unmatched {
    unsigned level;
    bool right;
    unsigned vertex;
    std::vector<unsigned> open, ends;

    // Where list k starts in open (it ends at ends[k]).
    size_t list_start(size_t k) const { return k == 0 ? 0 : ends[k - 1]; }

    // The pair at mapping level `changed` is new: the lists that used it go.
    void forget_from(unsigned changed)
    {
        if (changed < level || ends.size() <= changed - level + 1)
            return;
        ends.resize(changed - level + 1); // lists 0 .. changed-level used pairs before it
        open.resize(ends.back());
    }
};

// A proof is written whole by one search (the log streams to PREFIX.pbp), or
// in parts by many: each part is a deferred log, whose lines assume that the
// proof begins with the model and one `o` line, the best mapping of the
// whole run, so that the objective's constraint is the model's count + 1.
// Its deletions and its conclusion name their constraints relatively ("del
// id ^", the sum before the last line; "c ^", the last line), and splice()
// turns them into ids as it copies the parts into the whole.
class proof_log {
  public:
    // order0[v] is the input id of search vertex v of the first graph.
    proof_log(const std::string& path, const model_ids& model, std::vector<int> order0, std::vector<int> order1);
    // A deferred log, to `path` (a part of a proof that splice() joins);
    // its messages name the whole proof, `shown`.
    struct deferred {
        std::string shown;
    };
    proof_log(deferred, const std::string& path, const model_ids& model, std::vector<int> order0,
              std::vector<int> order1);
    // A proof checked alone against the model and `axioms` constraints
    // after it (proof_parts.h): with `objective` > 0, that id is the
    // objective's constraint "sum of x >= best + 1" (a part's, given as an
    // axiom); 0: the first solution() sets it.
    struct checked_alone {
        long long axioms = 0;
        long long objective = 0;
    };
    proof_log(checked_alone, const std::string& path, const model_ids& model, std::vector<int> order0,
              std::vector<int> order1);
    ~proof_log();
    proof_log(const proof_log&) = delete;
    proof_log& operator=(const proof_log&) = delete;

    // A mapping of `size` pairs (search ids) better than the last.
    void solution(const unsigned (*pairs)[2], unsigned size);
    // The "at most one" constraint of a vertex (search ids); 0 for none.
    long long row(unsigned v) const { return model_.row[order0_[v]]; }
    long long column(unsigned w) const { return model_.column[order1_[w]]; }
    // The node (M, U) cut because |M| plus the classes' bound is at most
    // the incumbent; `sides` holds the "at most one" constraints of the
    // smaller side of each class.
    void cut_by_bound(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone,
                      const std::vector<long long>& sides);
    // The node (M, U) whose children are all refuted.
    void refuted(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone);
    // The search is complete: the root's clause is empty.
    void conclude();
    // Whether a write has failed (a full disk): the search then ends, and
    // finish() says why.
    bool failed() const { return lost_ || (out_ && ferror(out_) != 0); }
    // Throws input_error when writing failed.
    void finish();

    // Bytes written so far (a deferred part's lines lie between two of these).
    long long written() { return ftell(out_); }
    void flush() { fflush(out_); }
    // Copies the lines [from, to) of the deferred part at `path` into this
    // proof, with their relative ids made absolute; a line "* part K" is
    // replaced by what part(K) copies. It ends early at the stop, and what
    // it wrote is then no proof.
    void splice(const std::string& path, long long from, long long to, const std::function<void(size_t)>& part,
                const util::stop_condition& stop);
    // A line that marks where part K goes.
    void mark_part(size_t k);
    // The lines that follow are a new part: they set every level they use,
    // so that the part reads the same wherever it is put.
    void start_part() { level_ = deepest_level_ = unknown_level; }
    // A deferred log of one file a part: the next part's lines go to
    // `path`, and closing returns their bytes (negative: the file could
    // not be written, and failed() says so from then on).
    void open_part_file(const std::string& path);
    long long close_part_file();
    // The clause of the node (M, U), its literals alone ("1 ~x0_1 1 x2_3 "),
    // as its last line will derive it; `gone` is the caller's copy.
    std::string node_clause(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched> gone);
    // In place of a part proved apart: its clause C at its level, from the
    // axiom `implied` ("C or sum of x <= best": C's literals with the
    // coefficient `weight`, plus every ~x, >= weight) and the objective's
    // constraint, whose sum is `weight` times C.
    void part_clause(unsigned level, long long implied, long long weight);

  private:
    void open();
    void splice_line(const char* line, size_t length, const std::function<void(size_t)>& part);
    long long add_line(const std::string& line); // a line that adds one constraint; returns its id
    // The lines that follow are of level `level`.
    void at_level(unsigned level);
    // Appends the clause of the node (M, U) to line_.
    void clause(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone);
    const std::string& name(unsigned v, unsigned w) const // search ids
    {
        return names_[static_cast<size_t>(order0_[v]) * model_.n1 + order1_[w]];
    }

    std::string path_;
    std::string shown_; // the file that messages name
    const model_ids& model_;
    std::vector<int> order0_, order1_;
    std::vector<std::string> names_; // of every pair, input ids, row-major
    std::string line_;               // the line being written
    std::vector<char> buffer_;
    FILE* out_ = nullptr;
    std::map<std::string, FILE*> sources_; // the part files splice() reads
    bool deferred_ = false;
    bool lost_ = false;       // a part's file could not be written
    long long next_id_ = 1;   // the id the next constraint gets
    long long objective_ = 0; // the constraint "sum of x >= incumbent + 1"
    // "pol ID " where ID is the objective's id in a spliced part, when it is
    // another here (empty: the same).
    std::string objective_alias_;
    // The level of the lines being written (unknown: none yet in this part,
    // or a part was spliced in between), and the deepest one this log set
    // (a wipe of a level that the checker never saw is an error).
    static constexpr long long unknown_level = -1;
    long long level_ = unknown_level;
    long long deepest_level_ = unknown_level;
};

} // namespace mcis::proof
