#pragma once

// Sets the buffered-load window (read whenever a source is made) for a test and puts back
// the one it found, at `restore` or at the latest when the test leaves the scope, also by a
// failed assertion: a later test then still starts from the viewer's defaults.
#include "source/AzureKinectMKVStreamer.h"

class BufferedWindow {
public:
    explicit BufferedWindow(int startFrame) : BufferedWindow(startFrame, bufferedMaxFrames) {}
    BufferedWindow(int startFrame, int maxFrames) : savedStart(bufferedStartFrame), savedMax(bufferedMaxFrames)
    {
        bufferedStartFrame = startFrame;
        bufferedMaxFrames = maxFrames;
    }
    ~BufferedWindow() { restore(); }
    BufferedWindow(const BufferedWindow&) = delete;
    BufferedWindow& operator=(const BufferedWindow&) = delete;

    void restore()
    {
        if (!active)
            return;
        bufferedStartFrame = savedStart;
        bufferedMaxFrames = savedMax;
        active = false;
    }

private:
    int savedStart, savedMax;
    bool active = true;
};
