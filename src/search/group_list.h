// Groups back to back in one buffer, with the offset of each: how the host
// split, the scheduler and the backends pass groups around (host only).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/hd.h"

namespace mcis::search {

class group_list {
  public:
    size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    void clear()
    {
        bytes_.clear();
        offsets_.clear();
        used_ = 0;
    }
    // Groups are stored back to back: each ends where the next begins. The
    // buffer is of 8-byte words, so that every group of 1- or 2-byte ids
    // starts aligned.
    void add(const uchar* group, size_t length)
    {
        offsets_.push_back(used_);
        grow(used_ + length);
        std::copy(group, group + length, raw() + used_);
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
        std::copy(raw() + from + length, raw() + used_, raw() + from);
        used_ -= length;
        offsets_.erase(offsets_.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t k = i; k < offsets_.size(); k++)
            offsets_[k] -= length;
    }
    // The groups' bytes, back to back, and their offsets.
    const uchar* data() const { return reinterpret_cast<const uchar*>(bytes_.data()); }
    size_t used_bytes() const { return used_; }
    const std::vector<size_t>& offsets() const { return offsets_; }

  private:
    uchar* raw() { return reinterpret_cast<uchar*>(bytes_.data()); }
    void grow(size_t need)
    {
        const size_t words = (need + sizeof(uint64_t) - 1) / sizeof(uint64_t);
        if (words > bytes_.size())
            bytes_.resize(words < 2 * bytes_.size() ? 2 * bytes_.size() : words);
    }

    std::vector<uint64_t> bytes_;
    std::vector<size_t> offsets_;
    size_t used_ = 0;
};

} // namespace mcis::search
