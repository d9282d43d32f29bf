// The GPU's schedule on the CPU, for tests of it: threads hand their
// untried groups back into an arena of fixed size instead of to the pool, as
// GPU threads write them to device memory, and the scheduler takes them after
// the launch. A reservation gets all it asks for or nothing, and once one has
// failed the arena stays full for the launch: a thread that cannot hand back
// keeps searching.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "device/backend.h"

namespace mcis::device_layer {

// The pool's lock guards the arena.
class return_arena {
  public:
    // At a launch: an arena of this many bytes, empty; 0: none. Only what is
    // reserved is read, so the arena is never cleared: its pages cost nothing
    // until groups are written to them (a hand-back run launches every few
    // milliseconds, and a Dask task starts a new solver each time).
    void reset(size_t bytes)
    {
        bytes_ = bytes;
        if (bytes) {
            const size_t words = bytes / sizeof(uint64_t) + 1;
            if (words_ != words) {
                words_store_.reset(new uint64_t[words]);
                words_ = words;
            }
        }
        forget();
    }
    bool in_use() const { return bytes_ != 0; }

    uchar* reserve(unsigned bytes)
    {
        if (full_ || used_ + bytes > bytes_) {
            full_ = true;
            return nullptr;
        }
        uchar* at = base() + used_;
        used_ += (bytes + 7) & ~size_t{7};
        return at;
    }
    void note(const uchar* at, size_t length) { groups_.push_back({static_cast<size_t>(at - base()), length}); }

    // The groups written so far, in the order written.
    template <class F>
    void for_each(F f) const
    {
        for (auto [offset, length] : groups_)
            f(base() + offset, length);
    }
    void move_to(group_list& out)
    {
        for_each([&](const uchar* g, size_t length) { out.add(g, length); });
        forget();
    }

  private:
    void forget()
    {
        groups_.clear();
        used_ = 0;
        full_ = false;
    }
    uchar* base() const { return reinterpret_cast<uchar*>(words_store_.get()); }

    size_t bytes_ = 0;
    std::unique_ptr<uint64_t[]> words_store_; // not initialised
    size_t words_ = 0;
    std::vector<std::pair<size_t, size_t>> groups_; // offset, length
    size_t used_ = 0;
    bool full_ = false;
};

} // namespace mcis::device_layer
