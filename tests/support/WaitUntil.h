#pragma once

// Waits for an event a test can observe (a delivery count, a state reached) instead of
// sleeping a fixed time: true as soon as `condition` holds, false when `seconds` pass first.
#include <chrono>
#include <thread>

template <typename Condition>
bool waitUntil(Condition condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
