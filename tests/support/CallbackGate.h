#pragma once

// Holds a source's playback thread inside its frame callback. While the thread is held it
// can take no new play position, so a test orders the GUI's actions and the thread's
// explicitly instead of hoping the thread is slow or quick enough.
#include "source/Streamer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class CallbackGate {
public:
    // The callback to install; it keeps the gate's state alive as long as a source holds it.
    FrameCallback callback() const
    {
        return [state = state](PointCloudSet) {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        };
    }

    // Waits until the thread has come into the callback; false if it does not within `seconds`.
    bool waitHeld(double seconds = 10.0) const
    {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                       [&] { return state->entered > 0; });
    }

    // Lets the held thread go, and every later call through.
    void open() const
    {
        std::lock_guard lock(state->mutex);
        state->open = true;
        state->changed.notify_all();
    }

    ~CallbackGate() { open(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool open = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};
