// Work stealing in the CPU pool: one shared stack of groups, and the demand
// word that has busy workers give their bottom runs to it.
//
// An idle worker takes the most recently added group, so the search stays
// close to depth-first order and memory stays small. While any worker is
// idle and the stack is empty, the demand word asks for the bottom run, and
// the next busy worker to check it (every CHECK_INTERVAL steps) gives it
// away: work moves to idle cores within about a thousand search steps, at
// whatever depth the instance needs. While work is wanted elsewhere, busy
// workers set their bottom runs aside on the stack too, up to one each.
#pragma once

#include <atomic>
#include <vector>

#include "device/backend.h"

namespace mcis::device_layer {

// The pool's lock guards the stack; pending() mirrors its size for workers
// that spin without the lock. Groups are of the run's id type (`wide`).
class work_stack {
  public:
    bool empty() const { return groups_.empty(); }
    size_t size() const { return groups_.size(); }
    unsigned pending() const { return pending_.load(std::memory_order_relaxed); }
    const group_list& groups() const { return groups_; }

    void push(const uchar* group, size_t length)
    {
        groups_.add(group, length);
        note_size();
    }
    // Pops the top group into `into` (8-byte words, so that it stays
    // aligned); returns its bound.
    unsigned pop_top(std::vector<uint64_t>& into, bool wide)
    {
        const size_t top = groups_.size() - 1, length = groups_.length(top);
        if (into.size() < length / sizeof(uint64_t) + 1)
            into.resize(length / sizeof(uint64_t) + 1);
        std::copy(groups_.at(top), groups_.at(top) + length, reinterpret_cast<uchar*>(into.data()));
        const unsigned bound = bound_of(groups_.at(top), wide);
        groups_.truncate(top);
        note_size();
        return bound;
    }
    // Moves up to `most` of the shallowest groups, the largest pieces of
    // work, to `out` (few are asked for: a scan for each).
    void take_shallowest(group_list& out, size_t most, bool wide)
    {
        auto level_of = [&](size_t i) {
            return wide ? group_level<uint16_t>(groups_.at(i)) : group_level<uchar>(groups_.at(i));
        };
        while (out.size() < most && !groups_.empty()) {
            size_t shallowest = 0;
            for (size_t i = 1; i < groups_.size(); i++)
                if (level_of(i) < level_of(shallowest))
                    shallowest = i;
            out.add(groups_.at(shallowest), groups_.length(shallowest));
            groups_.remove(shallowest);
        }
        note_size();
    }
    // The largest bound of the groups (0 for none).
    unsigned bound(bool wide) const
    {
        unsigned most = 0;
        for (size_t i = 0; i < groups_.size(); i++)
            most = std::max(most, bound_of(groups_.at(i), wide));
        return most;
    }
    void move_to(group_list& out)
    {
        out.take_all(groups_);
        note_size();
    }
    void clear()
    {
        groups_.clear();
        note_size();
    }

    static unsigned bound_of(const uchar* group, bool wide)
    {
        return wide ? group_bound<uint16_t>(group) : group_bound<uchar>(group);
    }

  private:
    void note_size() { pending_.store(static_cast<unsigned>(groups_.size()), std::memory_order_relaxed); }

    group_list groups_; // bottom first, each of its own length
    std::atomic<unsigned> pending_{0};
};

// The demand word for the pool's state: everything back while the launch is
// handed back; the bottom run while a worker is idle with nothing to take,
// or while work is wanted elsewhere and fewer groups are set aside than
// workers are busy; else nothing.
inline unsigned demand_for(bool handing_back, unsigned idle, unsigned busy_workers, const work_stack& stack,
                           bool wanted_elsewhere)
{
    if (handing_back)
        return DEMAND_ALL;
    const bool starving = idle > 0 && stack.empty();
    const bool set_aside = wanted_elsewhere && stack.size() < busy_workers;
    return starving || set_aside ? DEMAND_BOTTOM : 0u;
}

} // namespace mcis::device_layer
