#include "source/Streamer.h"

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
