#pragma once

#include "app/PointCloudFilter.h"
#include "render/Renderer.h"
#include "source/Streamer.h"
#include "support/TestClouds.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A source that keeps delivering numbered one-cloud sets from its own thread, the way a
// playback thread does (it blocks in the callback like one).
class TestStreamer final : public Streamer {
public:
    std::atomic<int> delivered{0};

    explicit TestStreamer(int maxFrames = 1 << 30)
    {
        thread = std::thread([this, maxFrames] {
            while (!stop.load() && delivered.load() < maxFrames) {
                if (FrameCallback callback = frameCallbackCopy()) {
                    auto cloud = makeCloud(1, 1, float(delivered.load()), 0, 1);
                    callback(PointCloudSet{cloud});
                    ++delivered;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~TestStreamer()
    {
        stop = true;
        thread.join();
    }
    float streamingTimeMs() override { return 1.5f; }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A renderer that records what it is handed and can be made slow.
class RecordingRenderer : public Renderer {
public:
    std::atomic<int> received{0};
    std::atomic<int> delayMs{0};
    std::atomic<float> lastX{-1};

    void setPointClouds(PointCloudSet clouds) override
    {
        if (const int d = delayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        if (!clouds.empty() && clouds[0])
            lastX = clouds[0]->positions[0];
        Renderer::setPointClouds(std::move(clouds));
        ++received;
    }
    void render(Mat4, Mat4) override {}
};

// Sleeps in `apply` and counts its calls.
class SleepingFilter : public PointCloudFilter {
public:
    explicit SleepingFilter(int ms) : sleepMs(ms) {}
    std::atomic<int> calls{0};
    std::atomic<float> lastApplyMs{0};
    void apply(PointCloudSet&) override
    {
        ++calls;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        lastApplyMs = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int sleepMs;
};
