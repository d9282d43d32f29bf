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

// The instant `seconds` after t (a finite number the clock can hold).
inline instant after(instant t, double seconds)
{
    return t + std::chrono::duration_cast<instant::duration>(std::chrono::duration<double>(seconds));
}

} // namespace mcis::util
