#include "proof/proof_search.h"

#include <array>
#include <vector>

#include "search/range_layout.h"
#include "search/search_step.h"

namespace mcis::proof {
namespace {

// The branching step's hooks that tell the log which vertex a class left
// unmatched, with the partners it had then: the record is untaken again,
// and its other side is the class's whole.
template <class Id>
struct unmatched_told {
    std::vector<unmatched>& gone;

    void before_take(range_state<Id>*, bidomain<Id>&, unsigned) {}
    bool tries(unsigned, bool) { return true; }
    void exhausted(range_state<Id>* s, bidomain<Id>& b, unsigned fixed, bool right)
    {
        unmatched u{b.level, right, fixed, {}};
        const Id* other = right ? s->left_vtx + b.left_start : s->right_vtx + b.right_start;
        const unsigned length = right ? b.left_count : b.right_count;
        u.partners.assign(other, other + length);
        gone.push_back(std::move(u));
    }
};

template <class Id>
class logged {
  public:
    logged(const search::host_inputs& in, proof_log& log) : in_(in), log_(log)
    {
        const unsigned n0 = in.matrices.n0, n1 = in.matrices.n1, m = n0 < n1 ? n0 : n1;
        domains_.resize(stack_capacity_for(m) + m + 2);
        left_.resize(n0 + 1);
        right_.resize(n1 + 1);
        current_.resize(m + 1);
        s_ = range_state<Id>{domains_.data(), 0, static_cast<unsigned>(domains_.size()),
                             reinterpret_cast<Id(*)[2]>(current_.data()), left_.data(), right_.data()};
        tactics_ = in.tactics;
        tactics_.connected = false;
        tactics_.pop_failed_run = true; // a failed bound cuts the node once
    }

    logged_search_result run(const uchar* root, unsigned best, const util::stop_condition& stop)
    {
        logged_search_result r;
        r.size = best;
        load_group(&s_, root, in_.matrices);
        unmatched_told<Id> told{gone_};
        unsigned until_check = 1; // a stop that came before the search ends it at once
        while (s_.domain_count > 0) {
            if (--until_check == 0) {
                until_check = 4096;
                if (stop.requested()) {
                    r.open_bound = stack_bound(&s_);
                    return r;
                }
            }
            r.steps++;
            const bidomain<Id>& top = s_.domains[s_.domain_count - 1];
            const unsigned level = top.level;
            const run_span run = top_run(&s_);
            if (level + run.bound <= r.size) {
                log_.cut_by_bound(mapping(level), level, gone_, smaller_sides(run.start));
                s_.domain_count = run.start;
                node_done(level, true);
                continue;
            }
            if (is_exhausted(top)) {
                drop_top(&s_);
                if (s_.domain_count == 0 || s_.domains[s_.domain_count - 1].level != level)
                    node_done(level, false);
                continue;
            }
            if (!branch_on_top(&s_, level, tactics_, told))
                continue;
            r.branches++;
            if (level + 1 > r.size) {
                r.size = level + 1;
                r.pairs.clear();
                for (unsigned i = 0; i <= level; i++) {
                    r.pairs.push_back(s_.current[i][0]);
                    r.pairs.push_back(s_.current[i][1]);
                }
                log_.solution(mapping(level + 1), level + 1);
            }
            // Children are never dropped by their bound here: the next step
            // cuts them, with the classes the log needs.
            const unsigned before = s_.domain_count;
            split_step(&s_, level, 0u, in_.matrices, tactics_);
            if (s_.domain_count == before) // a child without classes: its bound is its size, no better than the best
                log_.cut_by_bound(mapping(level + 1), level + 1, gone_, none_);
        }
        log_.conclude();
        r.complete = true;
        return r;
    }

  private:
    // The run of `level` is gone: its node is refuted, by the bound just
    // logged (which already is the node's clause when no vertex was left
    // unmatched at this level) or by its children.
    void node_done(unsigned level, bool by_bound)
    {
        bool left_here = false;
        for (const unmatched& u : gone_)
            left_here = left_here || u.level >= level;
        while (!gone_.empty() && gone_.back().level >= level)
            gone_.pop_back();
        if (level > 0 && (!by_bound || left_here))
            log_.refuted(mapping(level), level, gone_);
    }


    // The mapping's first `level` pairs as the log takes them.
    const unsigned (*mapping(unsigned level))[2]
    {
        wide_mapping_.resize(level);
        for (size_t i = 0; i < level; i++)
            wide_mapping_[i] = {current_[i][0], current_[i][1]};
        return reinterpret_cast<const unsigned(*)[2]>(wide_mapping_.data());
    }

    // The "at most one" constraints of each class's smaller side, the side
    // its bound counts (record_bound: a taken record's left side holds its
    // fixed vertex or the partner's slot too).
    const std::vector<long long>& smaller_sides(unsigned start)
    {
        sides_.clear();
        for (unsigned i = start; i < s_.domain_count; i++) {
            const bidomain<Id>& b = domains_[i];
            const unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
            if (left <= b.right_total)
                for (unsigned j = 0; j < left; j++)
                    sides_.push_back(log_.row(left_[b.left_start + j]));
            else
                for (unsigned j = 0; j < b.right_total; j++)
                    sides_.push_back(log_.column(right_[b.right_start + j]));
        }
        return sides_;
    }

    const search::host_inputs& in_;
    proof_log& log_;
    search_tactics tactics_;
    std::vector<bidomain<Id>> domains_;
    std::vector<Id> left_, right_;
    std::vector<std::array<Id, 2>> current_;
    range_state<Id> s_{};
    std::vector<unmatched> gone_;
    std::vector<long long> sides_;
    const std::vector<long long> none_;
    std::vector<std::array<unsigned, 2>> wide_mapping_;
};

} // namespace

logged_search_result logged_search(const search::host_inputs& in, const search::group_list& root, unsigned best,
                                   proof_log& log, const util::stop_condition& stop)
{
    if (root.empty()) {
        log.conclude();
        logged_search_result r;
        r.complete = true;
        r.size = best;
        return r;
    }
    if (in.wide) {
        logged<uint16_t> s(in, log);
        return s.run(root.at(0), best, stop);
    }
    logged<uchar> s(in, log);
    return s.run(root.at(0), best, stop);
}

} // namespace mcis::proof
