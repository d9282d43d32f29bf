// The bound descent of large pairs: the search for larger mappings and a
// ladder of decisions from the top take turns on the device.
//
// The decision at goal g asks whether a mapping of g pairs exists. It is the
// search pruned as if a mapping of g - 1 were known: refuting it lowers the
// upper bound to g - 1, and a mapping it finds is optimal, since every goal
// above was refuted. Near the top a decision is tiny (a mapping that leaves
// out only a few vertices has little room), and each costs a few times the
// one above. So the bound falls fast where the search's own bound, the root
// class's smaller side, stays put for hours on pairs with a graph beyond 64
// vertices.
//
// Invariant: `upper` is at least the optimum (every goal above it refuted)
// and at least `best`, and the pair is proved once they meet. The goal
// decided is always `upper` itself.
//
// Turns: the improving search first, for `first_turn` seconds, so that what
// it proves by then is proved as before; then the decisions, and so on in
// alternation, each turn twice as long as the last of its kind up to
// `longest_turn` (each side keeps about half of the time whatever the limit).
// Once the bound is one above the best, the decision at the bound would be
// the improving search itself (both prune at the best): the search then goes
// on alone, with all of the time.
#pragma once

#include <algorithm>

namespace mcis::solver_layer {

class descent_schedule {
  public:
    static constexpr double first_turn = 1.0;
    static constexpr double longest_turn = 64.0;

    descent_schedule(unsigned best, unsigned upper, double first = first_turn)
        : best_(best), upper_(std::max(best, upper)), turn_{first, first}
    {
    }

    unsigned best() const { return best_; }
    unsigned upper() const { return upper_; }
    unsigned goal() const { return upper_; }
    bool proved() const { return best_ >= upper_; }
    bool deciding() const { return deciding_; }
    bool searching_alone() const { return upper_ <= best_ + 1; }

    // A mapping of this size was found (by either side).
    void found(unsigned size)
    {
        best_ = std::max(best_, size);
        upper_ = std::max(upper_, best_);
    }
    // No mapping of size goal() exists.
    void refuted()
    {
        if (upper_ > best_)
            upper_--;
    }
    // The improving search left nothing unsearched that reaches past `open`.
    void bounded_by(unsigned open) { upper_ = std::max(best_, std::min(upper_, open)); }

    // The length of the next turn; the turn after it is the other side's.
    double next_turn()
    {
        const double seconds = turn_[deciding_];
        turn_[deciding_] = std::min(longest_turn, 2 * seconds);
        return seconds;
    }
    void end_turn() { deciding_ = !deciding_; }

  private:
    unsigned best_, upper_;
    bool deciding_ = false;
    double turn_[2];
};

} // namespace mcis::solver_layer
