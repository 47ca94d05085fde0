#pragma once

#include "source/Streamer.h"

#include <atomic>

// A source that plays recorded files: it can be paused, positioned and looped. The GUI and
// the playback thread share these settings without a lock.
class FileStreamer : public Streamer {
public:
    std::atomic<bool> playing{true};
    std::atomic<float> currentTime{0.0f};
    std::atomic<bool> loop{true};
    std::atomic<bool> realtime{false};

    virtual void stepFrames(int delta) = 0;
    virtual float duration() = 0;

protected:
    FileStreamer() = default;
    ~FileStreamer() = default;
};
