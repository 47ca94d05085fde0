/*
 * Hands the frame callback between threads, holding the lock only for the move in or the copy out,
 * and builds the streamer for a source mode.
 */
#include "source/Streamer.h"

#include "source/AzureKinectMKVStreamer.h"

void Streamer::setFrameCallback(FrameCallback callback)
{
    std::lock_guard lock(callbackMutex);
    frameCallback = std::move(callback);
}

FrameCallback Streamer::frameCallbackCopy() const
{
    std::lock_guard lock(callbackMutex);
    return frameCallback;
}

std::shared_ptr<Streamer> createStreamer(int sourceMode, const std::string& configPath, LoadProgress* progress)
{
    // Any other mode, 0 included, yields an empty pointer.
    if (sourceMode == 1 || sourceMode == 2)
        return std::make_shared<AzureKinectMKVStreamer>(configPath, sourceMode == 2, progress);
    return {};
}
