#include "app/ProcessingContext.h"
#include "app/SlotFrameCallback.h"

#include "support/TestSources.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// The main loop's hand-off state without a window.
struct HandOff {
    Semaphore renderSemaphore{1};
    std::shared_ptr<Renderer> currentRenderer;
    std::vector<std::shared_ptr<PointCloudFilter>> filterPipeline;
    PointCloudSet publishedClouds;
    std::atomic<float> filterTimeMs{0};
    std::atomic<float> integrationTimeMs{0};
    std::atomic<bool> stopRequested{false};
    PointCloudSet inputSlot;
    Semaphore frameReady{0};
    Semaphore slotFree{1};
    Semaphore filterSemaphore{1};
    Semaphore firstRendererCreated{0};
    SlotFrameCallback callback{inputSlot, frameReady, slotFree};
    std::thread thread;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();

    void start(bool withRenderer = true)
    {
        if (withRenderer) {
            currentRenderer = renderer;
            firstRendererCreated.notify();
        }
        thread = std::thread(processingLoop,
                             ProcessingContext{renderSemaphore, currentRenderer, filterPipeline, publishedClouds,
                                               filterTimeMs, integrationTimeMs, stopRequested, inputSlot, frameReady,
                                               slotFree, filterSemaphore, firstRendererCreated});
    }
    // The main loop's shutdown steps; returns whether the thread ended within the watchdog.
    bool stop()
    {
        stopRequested = true;
        frameReady.notify();
        firstRendererCreated.notify();
        auto joined = std::async(std::launch::async, [this] { thread.join(); });
        const bool ok = joined.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        slotFree.notify();
        return ok;
    }
};

} // namespace

TEST(HandOff, SourceIsNeverMoreThanOneFrameAheadOfTheRenderer)
{
    HandOff h;
    h.renderer->delayMs = 2;
    h.start();
    for (int i = 0; i < 30; ++i) {
        h.callback(PointCloudSet{makeCloud(1, 1, float(i))});
        // The slot was free only after set i - 1 had reached the renderer.
        ASSERT_GE(h.renderer->received.load(), i) << "frame " << i;
    }
    ASSERT_TRUE(h.stop());
    EXPECT_GE(h.renderer->received.load(), 29);
    ASSERT_EQ(h.publishedClouds.size(), 1u);
    // Published clouds are the set the renderer got last.
    EXPECT_EQ(h.publishedClouds[0]->positions[0], h.renderer->lastX.load());
}

TEST(HandOff, ShutdownWhileWaitingForAFrameOrARendererEndsAtOnce)
{
    for (bool withRenderer : {true, false}) {
        HandOff h;
        h.start(withRenderer);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(h.stop()) << "with renderer: " << withRenderer;
        EXPECT_EQ(h.renderer->received.load(), 0);
    }
}

TEST(HandOff, FramesKeepFlowingWithoutARendererSoASourceCanBeDestroyed)
{
    HandOff h;
    h.start(false);
    h.firstRendererCreated.notify(); // the first renderer was made, then came out empty
    {
        TestStreamer source;
        source.setFrameCallback(h.callback);
        ASSERT_TRUE(waitUntil([&] { return source.delivered.load() >= 5; })) << "the source stopped delivering";
        // Destruction joins a playback thread that is blocked in the callback.
    }
    EXPECT_TRUE(h.stop());
    EXPECT_FALSE(h.publishedClouds.empty());
}

TEST(HandOff, DestroyingASourceWhoseCallbackBlocksCompletesWhenTheCallbackReturns)
{
    HandOff h;
    h.renderer->delayMs = 50;
    h.start();
    auto source = std::make_unique<TestStreamer>();
    source->setFrameCallback(h.callback);
    ASSERT_TRUE(waitUntil([&] { return source->delivered.load() >= 2; })) << "the source stopped delivering";
    auto destroyed = std::async(std::launch::async, [&] { source.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(h.stop());
}

TEST(HandOff, FilterFigureMovesTenPercentTowardsEachNewSampleAndDisabledFiltersAreSkipped)
{
    HandOff h;
    // Long enough that the hand-over (a wait for the renderer, slow under load) stays shorter.
    auto sleeping = std::make_shared<SleepingFilter>(100);
    auto disabled = std::make_shared<SleepingFilter>(0);
    disabled->enabled = false;
    h.filterPipeline = {disabled, sleeping};
    h.filterTimeMs = 10.0f;
    h.start();
    h.callback(PointCloudSet{makeCloud(1, 1)});
    // The figure is written before the hand-over.
    ASSERT_TRUE(waitUntil([&] { return h.renderer->received.load() >= 1; })) << "the set never reached the renderer";
    // 0.1 * the stage's time (the filter's sleep and a little locking) + 0.9 * 10 ms
    const float expected = 0.1f * sleeping->lastApplyMs.load() + 9.0f;
    EXPECT_GE(h.filterTimeMs.load(), expected - 0.01f);
    EXPECT_LT(h.filterTimeMs.load(), expected + 0.2f);
    // The hand-over's own time, without the filter's.
    EXPECT_LT(h.integrationTimeMs.load(), sleeping->lastApplyMs.load());
    ASSERT_TRUE(h.stop());
    EXPECT_EQ(disabled->calls.load(), 0);
    EXPECT_GE(sleeping->calls.load(), 1);
}
