// Groups back to back in one buffer, with the offset of each: how the host
// split, the scheduler and the backends pass groups around (host only).
// The buffer grows by realloc: a large one is remapped, not copied, and
// nothing is written to it but the groups (the stacks that a turn of a
// large pair hands back are gigabytes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "util/hd.h"

namespace mcis::search {

class group_list {
  public:
    group_list() = default;
    group_list(const group_list& o) : offsets_(o.offsets_) { copy_bytes(o); }
    group_list(group_list&& o) noexcept { swap(o); }
    group_list& operator=(const group_list& o)
    {
        if (this != &o) {
            group_list copy(o);
            swap(copy);
        }
        return *this;
    }
    group_list& operator=(group_list&& o) noexcept
    {
        swap(o);
        return *this;
    }
    ~group_list() { std::free(bytes_); }
    void swap(group_list& o) noexcept
    {
        std::swap(bytes_, o.bytes_);
        std::swap(capacity_, o.capacity_);
        std::swap(offsets_, o.offsets_);
        std::swap(used_, o.used_);
    }
    // Appends every group of `o`, which is left empty (its buffer is taken
    // whole when this list is empty).
    void take_all(group_list& o)
    {
        if (empty()) {
            swap(o);
        } else {
            for (size_t i = 0; i < o.size(); i++)
                add(o.at(i), o.length(i));
        }
        o.clear();
    }

    size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    void clear() // keeps the buffer
    {
        offsets_.clear();
        used_ = 0;
    }
    // Groups are stored back to back: each ends where the next begins. The
    // buffer is of 8-byte words, so that every group of 1- or 2-byte ids
    // starts aligned.
    void add(const uchar* group, size_t length)
    {
        grow(used_ + length);
        offsets_.push_back(used_);
        std::memcpy(raw() + used_, group, length);
        used_ += length;
    }
    const uchar* at(size_t i) const { return data() + offsets_[i]; }
    size_t length(size_t i) const { return (i + 1 < offsets_.size() ? offsets_[i + 1] : used_) - offsets_[i]; }
    // Drops the groups from index `first` on.
    void truncate(size_t first)
    {
        if (first >= offsets_.size())
            return;
        used_ = offsets_[first];
        offsets_.resize(first);
    }
    // Removes group i; the groups after it move up.
    void remove(size_t i)
    {
        const size_t from = offsets_[i], length = this->length(i);
        std::memmove(raw() + from, raw() + from + length, used_ - from - length);
        used_ -= length;
        offsets_.erase(offsets_.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t k = i; k < offsets_.size(); k++)
            offsets_[k] -= length;
    }
    // The groups' bytes, back to back, and their offsets.
    const uchar* data() const { return bytes_; }
    size_t used_bytes() const { return used_; }
    const std::vector<size_t>& offsets() const { return offsets_; }

  private:
    uchar* raw() { return bytes_; }
    void grow(size_t need)
    {
        if (need <= capacity_)
            return;
        // Whole 8-byte words, so that groups of 1- or 2-byte ids stay aligned.
        size_t bytes = std::max(need, 2 * capacity_);
        bytes = (bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t) * sizeof(uint64_t);
        void* more = std::realloc(bytes_, bytes);
        if (!more)
            throw std::bad_alloc();
        bytes_ = static_cast<uchar*>(more);
        capacity_ = bytes;
    }
    void copy_bytes(const group_list& o)
    {
        used_ = o.used_;
        if (used_ == 0)
            return;
        grow(used_);
        std::memcpy(bytes_, o.bytes_, used_);
    }

    uchar* bytes_ = nullptr; // malloc's: aligned for any id type
    size_t capacity_ = 0;
    std::vector<size_t> offsets_;
    size_t used_ = 0;
};

} // namespace mcis::search
