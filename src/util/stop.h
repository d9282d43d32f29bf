// The one stop condition of a run: its deadline (none when unlimited) and its
// cancel flag (a signal, Solver.cancel(), another thread). Every phase of a
// solve, from reading to the search, takes the same condition, and a phase
// with a budget of its own narrows the deadline with `by`, never widens it.
#pragma once

#include <atomic>

#include "util/clock.h"

namespace mcis::util {

class stop_condition {
  public:
    stop_condition() = default;
    stop_condition(const instant* deadline, const std::atomic<bool>* cancel)
        : has_deadline_(deadline != nullptr), deadline_(deadline ? *deadline : instant{}), cancel_(cancel)
    {
    }

    // The same condition with its deadline no later than `at`.
    stop_condition by(instant at) const
    {
        stop_condition s = *this;
        if (!s.has_deadline_ || at < s.deadline_)
            s.deadline_ = at;
        s.has_deadline_ = true;
        return s;
    }
    // The same condition with at most `seconds` from now.
    stop_condition within(double seconds) const { return by(after(now(), seconds)); }

    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    bool requested() const { return cancelled() || (has_deadline_ && now() >= deadline_); }

    // For code that waits: the deadline (null when there is none) and the flag.
    const instant* deadline() const { return has_deadline_ ? &deadline_ : nullptr; }
    const std::atomic<bool>* cancel() const { return cancel_; }

  private:
    bool has_deadline_ = false;
    instant deadline_{};
    const std::atomic<bool>* cancel_ = nullptr;
};

} // namespace mcis::util
