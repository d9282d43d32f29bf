// The monotonic clock, in seconds.
#pragma once

#include <chrono>

namespace mcis::util {

typedef std::chrono::steady_clock::time_point instant;

inline instant now()
{
    return std::chrono::steady_clock::now();
}

inline double seconds_since(instant t)
{
    return std::chrono::duration<double>(now() - t).count();
}

} // namespace mcis::util
