#pragma once

#include "source/LoadProgress.h"
#include "source/OrganizedPointCloud.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

using FrameCallback = std::function<void(PointCloudSet)>;

// A frame source: delivers one set of per-camera clouds per frame to `frameCallback`, on a
// thread of its own. Made by `createStreamer` and held by shared pointer of its concrete class.
class Streamer {
public:
    virtual float streamingTimeMs() = 0;

    // The playback thread may already run while the main loop installs the callback, so the
    // callable is swapped and copied under a lock and invoked outside it.
    void setFrameCallback(FrameCallback callback);
    FrameCallback frameCallbackCopy() const;

protected:
    Streamer() = default;
    ~Streamer() = default;

private:
    mutable std::mutex callbackMutex;
    FrameCallback frameCallback;
};

// Source modes of the GUI: 0 none, 1 streamed, 2 buffered.
// `progress`, when given, follows (and can cancel) a buffered load.
std::shared_ptr<Streamer> createStreamer(int sourceMode, const std::string& configPath,
                                         LoadProgress* progress = nullptr);
