#pragma once

#include <atomic>
#include <cstdint>

// How far a buffered load has come, written by the loading threads and read by the GUI; and
// the GUI's request to stop it.
struct LoadProgress {
    std::atomic<int> framesRead{0};
    std::atomic<int> framesTotal{0};
    std::atomic<int64_t> bytesKept{0};
    std::atomic<bool> cancel{false};

    // What the load then throws: the old source stays.
    static constexpr const char* cancelledText = "the load was cancelled";
};
