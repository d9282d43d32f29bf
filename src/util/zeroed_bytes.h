// A byte array that starts as zeros without writing them: large arrays come
// from calloc, which takes them as fresh pages from the system, so that a
// page costs memory only once something other than 0 is written to it. The
// relation matrices of a sparse pair of thousands of vertices are mostly
// such pages (n^2 bytes, a few non-zero entries a row).
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

#include "util/hd.h"

namespace mcis::util {

class zeroed_bytes {
  public:
    // n zero bytes; the old contents are dropped. Throws std::bad_alloc.
    void reset(size_t n)
    {
        bytes_.reset();
        size_ = 0;
        if (n == 0)
            return;
        bytes_.reset(static_cast<uchar*>(std::calloc(n, 1)));
        if (!bytes_)
            throw std::bad_alloc();
        size_ = n;
    }
    uchar* data() { return bytes_.get(); }
    const uchar* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    uchar& operator[](size_t i) { return bytes_.get()[i]; }
    uchar operator[](size_t i) const { return bytes_.get()[i]; }

  private:
    struct release {
        void operator()(uchar* p) const { std::free(p); }
    };
    std::unique_ptr<uchar, release> bytes_;
    size_t size_ = 0;
};

} // namespace mcis::util
