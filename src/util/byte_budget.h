// Bytes that several threads take from one limit, for memory that grows with
// the work (the workers' search stacks), so that the run stops with what it
// found where the system would otherwise kill the process.
//
// Invariant: the bytes taken never exceed the limit; a limit of 0 means none
// (every take succeeds, and nothing is counted). Bytes are never given back:
// the stacks keep what they grew to for the rest of the run.
#pragma once

#include <atomic>
#include <cstddef>

namespace mcis::util {

class byte_budget {
  public:
    explicit byte_budget(size_t limit = 0) : limit_(limit) {}
    byte_budget(const byte_budget&) = delete;
    byte_budget& operator=(const byte_budget&) = delete;

    // Takes `bytes` if the limit allows them all; else takes none.
    bool take(size_t bytes)
    {
        if (limit_ == 0)
            return true;
        size_t now = taken_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ - now)
                return false;
        } while (!taken_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
        return true;
    }

  private:
    size_t limit_;
    std::atomic<size_t> taken_{0};
};

} // namespace mcis::util
