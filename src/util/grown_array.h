// An array of plain records that grows by realloc: a large block is
// remapped by the system, not copied, and the new part is not written. The
// search stack of a worker on a pair of tens of thousands of vertices
// reaches gigabytes; a std::vector would zero each doubling and copy the
// old half, holding both at once, for seconds in which the worker cannot
// see a stop.
//
// Invariant: data() holds size() records; a growth keeps every record's
// value, and records never written are indeterminate.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>

namespace mcis::util {

template <class T>
class grown_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "grown_array moves its records as bytes");

  public:
    grown_array() = default;
    grown_array(const grown_array&) = delete;
    grown_array& operator=(const grown_array&) = delete;
    ~grown_array() { std::free(data_); }

    // At least n records; the old ones stay. Throws std::bad_alloc.
    void resize(size_t n)
    {
        if (n <= size_)
            return;
        void* more = std::realloc(data_, n * sizeof(T));
        if (!more)
            throw std::bad_alloc();
        data_ = static_cast<T*>(more);
        size_ = n;
    }
    T* data() { return data_; }
    size_t size() const { return size_; }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace mcis::util
