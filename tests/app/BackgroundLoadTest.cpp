#include "app/MainLoop.h"
#include "source/AzureKinectMKVStreamer.h"

#include "support/GeneratedDataset.h"
#include "support/TestSources.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

namespace {

class BackgroundLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, 300, 600, 0}), 0) << "no display?";
        loop.techniqueSelection = 99; // nothing to draw: the frames are the GUI's alone
        loop.loadInBackground = true;
        bufferedStartFrame = 0;
        bufferedMaxFrames = 8;
        loop.setSource(old);
        // Starting from 1 makes the outcome visible: a finished load moves the applied mode to 2,
        // a cancelled one leaves it at 1.
        loop.appliedSourceMode = loop.sourceModeSelection = 1;
        loop.frame();
    }
    void TearDown() override
    {
        bufferedStartFrame = 90;
        bufferedMaxFrames = 200;
    }
    // Frames until the load has ended; how many the window drew meanwhile.
    int framesUntilLoaded()
    {
        int frames = 0;
        // The cap ends the wait for a load that hangs, after at least 3000 * 2 ms = 6 s. Reaching
        // it is no failure by itself, so a caller that needs the result checks loading()
        // afterwards.
        for (; frames < 3000 && loop.loading(); ++frames) {
            loop.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return frames;
    }

    MainLoop loop;
    std::shared_ptr<TestStreamer> old = std::make_shared<TestStreamer>(0);
};

} // namespace

TEST_F(BackgroundLoadTest, ABufferedLoadRunsBesideTheWindowAndReplacesTheSourceWhenReady)
{
    testing::internal::CaptureStdout();
    loop.openDataset(2, generatedDataset(8));
    ASSERT_TRUE(loop.loading());
    EXPECT_EQ(loop.currentSource, old) << "the old source stays until the new one is ready";
    EXPECT_EQ(loop.appliedSourceMode, 1);
    loop.frame();
    EXPECT_NE(ImGui::FindWindowByName("Loading"), nullptr) << "the progress window is up";
    framesUntilLoaded();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(loop.loading());
    // The cast gives null if the old test source is still in place; the load error then explains
    // why.
    auto* source = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    ASSERT_NE(source, nullptr) << loop.loadError;
    EXPECT_EQ(loop.appliedSourceMode, 2);
    EXPECT_EQ(loop.sourceModeSelection, 2);
    const int total = loop.loadProgress->framesTotal, read = loop.loadProgress->framesRead;
    // Eight frames per stream: seven streams make 56. The number read may be lower, hence the
    // range checks below.
    EXPECT_EQ(total, int(source->streams.size()) * 8);
    EXPECT_GT(read, 0);
    EXPECT_LE(read, total);
    // A frame that could not be converted keeps no bytes.
    EXPECT_GT(loop.loadProgress->bytesKept.load(), 0);
    // One frame may keep at most 640 * 576 * 20 = 7372800 bytes. The product is 64-bit because an
    // int would overflow from 292 frames on.
    EXPECT_LE(loop.loadProgress->bytesKept.load(), int64_t(read) * 640 * 576 * 20);
}

TEST_F(BackgroundLoadTest, CancelKeepsTheOldSourceAndSaysSo)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loop.openDataset(2, generatedDataset(8));
    ASSERT_TRUE(loop.loading());
    loop.loadProgress->cancel = true;
    framesUntilLoaded();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.currentSource, old);
    EXPECT_EQ(loop.appliedSourceMode, 1);
    EXPECT_NE(loop.loadError.find("cancelled"), std::string::npos) << loop.loadError;
}

TEST(BufferedLoadProgress, ACancelledLoadThrowsAndAStreamedOneIsNotCounted)
{
    bufferedStartFrame = 0;
    bufferedMaxFrames = 8;
    const std::string config = generatedDataset(8);
    testing::internal::CaptureStdout();
    LoadProgress cancelled;
    // Set before the call, so the load has to throw before it counts a single frame.
    cancelled.cancel = true;
    EXPECT_THROW(createStreamer(2, config, &cancelled), std::runtime_error);
    EXPECT_EQ(cancelled.framesRead.load(), 0);
    LoadProgress streamed;
    EXPECT_NE(createStreamer(1, config, &streamed), nullptr);
    EXPECT_EQ(streamed.framesRead.load(), 0);
    EXPECT_EQ(streamed.framesTotal.load(), 0);
    testing::internal::GetCapturedStdout();
    // A plain TEST has no TearDown, so the globals are restored by hand.
    bufferedStartFrame = 90;
    bufferedMaxFrames = 200;
}
