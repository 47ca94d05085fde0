#pragma once

#include <chrono>
#include <cstdint>

// Nanoseconds of the monotonic clock, for the frame and fetch timings the settings window shows.
inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
