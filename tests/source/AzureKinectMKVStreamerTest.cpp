#include "source/AzureKinectMKVStreamer.h"

#include "support/BufferedWindow.h"
#include "support/CallbackGate.h"
#include "support/GeneratedDataset.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <unistd.h>

namespace {

// Records what a source delivers, as the main loop's callback would receive it.
struct Deliveries {
    struct Set {
        size_t clouds; // cameras present
        int cameraZeroIndex;
        std::vector<bool> present; // per slot, in camera order
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Set> sets;

    FrameCallback callback(AzureKinectMKVStreamer& source)
    {
        return [this, &source](PointCloudSet set) {
            std::lock_guard lock(mutex);
            std::vector<bool> present;
            for (const auto& cloud : set)
                present.push_back(cloud != nullptr);
            sets.push_back({size_t(std::count(present.begin(), present.end(), true)),
                            source.streams[0]->currentIndex.load(), present});
            changed.notify_all();
        };
    }
    bool waitFor(size_t count, int ms = 5000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sets.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return sets.size();
    }
    Set last()
    {
        std::lock_guard lock(mutex);
        return sets.back();
    }
    Set first()
    {
        std::lock_guard lock(mutex);
        return sets.front();
    }
    std::vector<Set> all()
    {
        std::lock_guard lock(mutex);
        return sets;
    }
};

std::shared_ptr<AzureKinectMKVStreamer> open(const std::string& config, int mode)
{
    testing::internal::CaptureStdout();
    try {
        auto source = std::dynamic_pointer_cast<AzureKinectMKVStreamer>(createStreamer(mode, config));
        testing::internal::GetCapturedStdout();
        return source;
    } catch (...) {
        // A failed load must not leave the capture open for the tests that follow.
        testing::internal::GetCapturedStdout();
        throw;
    }
}

// The first frame index j >= from at which every camera has its colour.
size_t firstCompleteFrame(const nlohmann::json& manifest, size_t from)
{
    for (size_t j = from;; ++j) {
        bool complete = true;
        for (const auto& camera : manifest["cameras"])
            for (const auto& missing : camera["missingColorFrames"])
                complete &= missing.get<size_t>() != j;
        if (complete)
            return j;
    }
}

// Pauses, moves the position and waits for the set delivered for it. A playing iteration
// that was under way when `playing` was cleared may still move the position and deliver:
// the position is set again until a paused iteration has delivered the set there.
void pauseAt(AzureKinectMKVStreamer& source, Deliveries& d, float position, int expectedIndex)
{
    source.playing = false;
    source.currentTime = position;
    const bool delivered = waitUntil([&] {
        if (source.currentTime.load() != position)
            source.currentTime = position;
        return d.count() && d.last().cameraZeroIndex == expectedIndex && source.currentTime.load() == position;
    });
    if (!delivered)
        FAIL() << "no re-delivery after a seek to " << position << " while paused";
}

} // namespace

TEST(AzureKinectMKVStreamer, OnlyModesOneAndTwoMakeASourceAndNoFileIsReadOtherwise)
{
    EXPECT_EQ(createStreamer(0, "/nonexistent/cameraconfig.json"), nullptr);
    EXPECT_EQ(createStreamer(3, "/nonexistent/cameraconfig.json"), nullptr);
    EXPECT_EQ(createStreamer(-1, "/nonexistent/cameraconfig.json"), nullptr);
}

TEST(AzureKinectMKVStreamer, StreamedSourceStartsPlayingAndDeliversCompleteSetsFromTheSecondFrame)
{
    const std::string config = generatedDataset(8);
    const nlohmann::json manifest = datasetManifest(config);
    Deliveries d;
    auto source = open(config, 1);
    ASSERT_TRUE(source);
    source->setFrameCallback(d.callback(*source));
    EXPECT_TRUE(source->playing);
    EXPECT_TRUE(source->loop);
    EXPECT_FALSE(source->realtime);
    ASSERT_TRUE(d.waitFor(1));
    const auto first = d.first();
    // Sets lacking a camera's colour are withheld while playing; the first playing
    // iteration already advanced one frame.
    EXPECT_EQ(first.clouds, 7u);
    const size_t expected = firstCompleteFrame(manifest, 1);
    // Installing the callback races the thread by a few frames at most.
    EXPECT_GE(first.cameraZeroIndex, int(expected));
    EXPECT_GT(source->streamingTimeMs(), 0.0f);
    EXPECT_NEAR(source->duration(), float(source->streams[0]->timestamps[7] - source->streams[0]->timestamps[0]),
                1e-6f);
}

TEST(AzureKinectMKVStreamer, BufferedSourcePlaysInRealtimeFromItsFirstKeptFrame)
{
    const std::string config = generatedDataset(8);
    BufferedWindow bufferedWindow(2, 4);
    auto source = open(config, 2);
    bufferedWindow.restore();
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->realtime);
    for (const auto& stream : source->streams)
        EXPECT_EQ(stream->frameCount, 4u);
    EXPECT_NEAR(source->duration(), 3.0f / 30.0f, 1e-3f);
}

TEST(AzureKinectMKVStreamer, WithoutLoopTheEndStopsAtZeroAndDeliversThatSet)
{
    const std::string config = generatedDataset(8);
    Deliveries d;
    auto source = open(config, 1);
    source->loop = false;
    source->setFrameCallback(d.callback(*source));
    ASSERT_TRUE(waitUntil([&] { return !source->playing; })) << "playback did not stop at the end";
    EXPECT_EQ(source->currentTime.load(), 0.0f);
    // The paused loop delivers the set at 0 on its next turn; a slow (sanitizer) build takes
    // longer for the seven frames.
    waitUntil([&] { return d.count() > 0 && d.last().cameraZeroIndex == 0; });
    ASSERT_GT(d.count(), 0u);
    EXPECT_EQ(d.last().cameraZeroIndex, 0);
    EXPECT_FALSE(source->playing) << "a stopped source must stay paused";
}

TEST(AzureKinectMKVStreamer, PausedSeekRedeliversOnceAndStepFramesStopsAtBothEnds)
{
    const std::string config = generatedDataset(8);
    Deliveries d;
    auto source = open(config, 1);
    source->setFrameCallback(d.callback(*source));
    const auto& ts = source->streams[0]->timestamps;

    pauseAt(*source, d, float(ts[5] - ts[0]), 5);
    testing::internal::CaptureStdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t after = d.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.count(), after) << "re-delivered without a change of position";
    EXPECT_NE(out.find("Isnot playing!\nIsnot playing!\n"), std::string::npos);

    pauseAt(*source, d, 0.0f, 0);
    source->stepFrames(-1);
    EXPECT_EQ(source->currentTime.load(), 0.0f);
    source->stepFrames(1);
    EXPECT_EQ(source->currentTime.load(), float(ts[1] - ts[0]));

    pauseAt(*source, d, float(ts[7] - ts[0]), 7);
    EXPECT_EQ(source->streams[0]->currentIndex.load(), 7);
    source->stepFrames(1);
    EXPECT_EQ(source->currentTime.load(), float(ts[7] - ts[0]));
}

// The thread is held in its callback right after it has shown frame 6, so it takes none of
// the seeks below: each step must go from the seek's target, as a user pressing Home and then
// an arrow at once expects, and not from frame 6.
TEST(AzureKinectMKVStreamer, AStepRightAfterASeekGoesFromTheSeeksTargetBeforeTheThreadHasTakenIt)
{
    const std::string config = generatedDataset(8);
    Deliveries d;
    CallbackGate gate;
    auto source = open(config, 1);
    source->setFrameCallback(d.callback(*source));
    const auto& ts = source->streams[0]->timestamps;
    const auto at = [&](size_t j) { return float(ts[j] - ts[0]); };
    pauseAt(*source, d, at(5), 5);
    source->setFrameCallback(gate.callback());
    source->currentTime = at(6);
    ASSERT_TRUE(gate.waitHeld());
    ASSERT_EQ(source->streams[0]->currentIndex.load(), 6);

    struct Case {
        const char* what;
        float seek;
        int delta;
        float expected;
    };
    // Two thirds of the way from frame 3 to 4 the lookup shows frame 4.
    const float towardFour = at(3) + (at(4) - at(3)) * 0.66f;
    for (const Case& c : {Case{"Home, then on", 0.0f, 1, at(1)},
                          {"Home, then back", 0.0f, -1, 0.0f},
                          {"to frame 2, then back", at(2), -1, at(1)},
                          {"to frame 6's neighbour 7, then back", at(7), -1, at(6)},
                          {"to the last frame, then on", at(7), 1, at(7)},
                          {"to where frame 4 is shown, then on", towardFour, 1, at(5)}}) {
        SCOPED_TRACE(c.what);
        source->currentTime = c.seek;
        source->stepFrames(c.delta);
        EXPECT_EQ(source->currentTime.load(), c.expected);
        EXPECT_EQ(source->streams[0]->currentIndex.load(), 6) << "the thread took a seek: the case proves nothing";
    }
    gate.open();
}

// The GUI's writes come between the playback thread's read of the position and its write,
// driven in that order by the advance itself: none is overwritten.
TEST(AzureKinectMKVStreamer, TheAdvanceNeverOverwritesASeekOrMovesOnFromOneMadeAfterPausing)
{
    struct Case {
        const char* what;
        bool pauseMeanwhile;
        bool seekMeanwhile;
        bool advanced;
        float position;
    };
    // From 1 s, one step of 0.25 s; a seek goes to 3 s.
    for (const Case& c : {Case{"nothing meanwhile", false, false, true, 1.25f},
                          {"a seek meanwhile: on from its target", false, true, true, 3.25f},
                          {"a pause and a seek meanwhile: the seek stays", true, true, false, 3.0f},
                          {"a pause alone meanwhile: the step under way ends", true, false, true, 1.25f}}) {
        SCOPED_TRACE(c.what);
        std::atomic<float> position{1.0f};
        std::atomic<bool> playing{true};
        int calls = 0;
        const bool advanced = AzureKinectMKVStreamer::advancePosition(position, playing, [&](float from) {
            if (calls++ == 0) {
                if (c.pauseMeanwhile)
                    playing = false;
                if (c.seekMeanwhile)
                    position = 3.0f;
            }
            return from + 0.25f;
        });
        EXPECT_EQ(advanced, c.advanced);
        EXPECT_EQ(position.load(), c.position);
    }
    // Paused before it begins, the advance leaves the position alone.
    std::atomic<float> position{1.0f};
    std::atomic<bool> playing{false};
    EXPECT_FALSE(AzureKinectMKVStreamer::advancePosition(position, playing, [](float from) { return from + 0.25f; }));
    EXPECT_EQ(position.load(), 1.0f);
}

TEST(AzureKinectMKVStreamer, DestructionWaitsForABlockedCallbackAndEndsQuicklyWhilePaused)
{
    const std::string config = generatedDataset(8);
    {
        auto source = open(config, 1);
        std::promise<void> entered;
        std::atomic<bool> once{false};
        source->setFrameCallback([&](PointCloudSet) {
            if (!once.exchange(true))
                entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        entered.get_future().wait();
        auto done = std::async(std::launch::async, [&] { source.reset(); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    {
        Deliveries d;
        auto source = open(config, 1);
        source->setFrameCallback(d.callback(*source));
        // Paused once a paused iteration has delivered the set of a new position.
        pauseAt(*source, d, 0.0f, 0);
        testing::internal::CaptureStdout();
        auto done = std::async(std::launch::async, [&] { source.reset(); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        testing::internal::GetCapturedStdout();
    }
}

TEST(AzureKinectMKVStreamer, ABrokenCameraIsLeftOutButCameraZeroIsTheTimeBase)
{
    const std::string config = generatedDataset(8);
    const auto dir = std::filesystem::path(config).parent_path();
    nlohmann::json document = nlohmann::json::parse(std::ifstream(config));
    const std::string tag = std::to_string(::getpid());

    // Camera 3 names a file that does not exist: the others still play, each in its slot.
    document["camera"][3]["filename"] = "missing.mkv";
    const auto one = dir / ("one-broken-" + tag + ".json");
    std::ofstream(one) << document.dump();
    testing::internal::CaptureStderr();
    Deliveries d;
    auto source = open(one.string(), 1);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->streams[3]->usable());
    source->setFrameCallback(d.callback(*source));
    ASSERT_TRUE(d.waitFor(1));
    EXPECT_EQ(d.last().clouds, 6u);
    EXPECT_EQ(d.last().present, (std::vector<bool>{true, true, true, false, true, true, true}));
    // Paused, the set re-delivered for a new position keeps every camera at its index.
    const int complete = int(firstCompleteFrame(datasetManifest(config), 4));
    pauseAt(*source, d, float(source->streams[0]->timestamps[size_t(complete)] - source->streams[0]->timestamps[0]),
            complete);
    EXPECT_EQ(d.last().present, (std::vector<bool>{true, true, true, false, true, true, true}));
    source.reset();

    document["camera"][0]["filename"] = "missing.mkv";
    const auto zero = dir / ("zero-broken-" + tag + ".json");
    std::ofstream(zero) << document.dump();
    testing::internal::CaptureStderr();
    try {
        open(zero.string(), 1);
        ADD_FAILURE() << "a dataset without camera 0 was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.mkv"), std::string::npos) << e.what();
    }
    testing::internal::GetCapturedStderr();
    std::filesystem::remove(one);
    std::filesystem::remove(zero);
}

TEST(AzureKinectMKVStreamer, RigsOfFewerCamerasLoadAndDeliverOneSlotPerCamera)
{
    for (const int cameras : {1, 3}) {
        SCOPED_TRACE(std::to_string(cameras) + " cameras");
        const std::string config = generatedDataset(8, "--no-faults --cameras " + std::to_string(cameras));
        for (const int mode : {1, 2}) {
            Deliveries d; // outlives the source, which delivers until it is gone
            BufferedWindow bufferedWindow(0);
            auto source = open(config, mode);
            bufferedWindow.restore();
            ASSERT_TRUE(source);
            EXPECT_EQ(source->streams.size(), size_t(cameras));
            EXPECT_TRUE(source->cameraProblems.empty()) << source->cameraProblems.front();
            source->setFrameCallback(d.callback(*source));
            ASSERT_TRUE(d.waitFor(2));
            EXPECT_EQ(d.last().present, std::vector<bool>(size_t(cameras), true));
        }
    }
}

// A camera whose recording is shorter than camera 0's: taken from a shorter dataset of the
// same rig, which films the same device times.
class UnequalLengths : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string longer = generatedDataset(12);
        const std::string shorter = generatedDataset(4);
        const auto dir = std::filesystem::path(longer).parent_path();
        nlohmann::json document = nlohmann::json::parse(std::ifstream(longer));
        const std::string name = document["camera"][2]["filename"].get<std::string>();
        document["camera"][2]["filename"] = (std::filesystem::path(shorter).parent_path() / name).string();
        config = dir / ("short-camera-2-" + std::to_string(::getpid()) + ".json");
        std::ofstream(config) << document.dump();
    }
    void TearDown() override { std::filesystem::remove(config); }
    std::filesystem::path config;
};

TEST_F(UnequalLengths, ACameraPastItsEndIsLeftOutInBothModesAndDoesNotHoldBackTheSet)
{
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "streamed" : "buffered");
        Deliveries d; // outlives the source, which delivers until it is gone
        BufferedWindow bufferedWindow(0);
        auto source = open(config.string(), mode);
        bufferedWindow.restore();
        ASSERT_TRUE(source);
        ASSERT_EQ(source->streams[0]->timestamps.size(), 12u);
        ASSERT_EQ(source->streams[2]->timestamps.size(), 4u);
        ASSERT_NEAR(source->streams[2]->timestamps[3], source->streams[0]->timestamps[3], 0.01)
            << "the two datasets do not film the same device times";

        // Playing: the sets past camera 2's end still come, without it.
        source->realtime = false; // every frame of camera 0 in turn, in both modes
        source->setFrameCallback(d.callback(*source));
        ASSERT_TRUE(d.waitFor(12, 20000));
        const std::string shortRecording = source->streams[2]->recordingPath();
        source.reset();
        bool withTwo = false, withoutTwo = false;
        for (const auto& set : d.all()) {
            ASSERT_EQ(set.present.size(), 7u);
            // A set at camera 0's frame j holds camera 2 exactly while its recording runs.
            if (set.cameraZeroIndex >= 1 && set.cameraZeroIndex <= 3)
                withTwo |= set.present[2];
            if (set.cameraZeroIndex >= 5) {
                EXPECT_FALSE(set.present[2]) << "frame " << set.cameraZeroIndex;
                withoutTwo = true;
            }
            EXPECT_EQ(set.clouds, set.present[2] ? 7u : 6u) << "frame " << set.cameraZeroIndex;
        }
        EXPECT_TRUE(withTwo);
        EXPECT_TRUE(withoutTwo);

        // The lookup itself, on a stream of its own (a source's streams read its flags): no
        // frame past the end, the index left where it was.
        const std::atomic<bool> off{false};
        auto two = std::make_shared<AzureKinectMKVStream>(shortRecording, Mat4::identity(), off, mode == 2, 8, 0);
        testing::internal::CaptureStdout();
        two->buildIndex();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(two->frameCount, 4u);
        EXPECT_NE(two->frameAt(two->timestamps[3]), nullptr);
        EXPECT_EQ(two->currentIndex.load(), 3);
        EXPECT_EQ(two->frameAt(two->timestamps[3] + 5.0 / 30), nullptr);
        EXPECT_EQ(two->currentIndex.load(), 3);
        EXPECT_FALSE(two->covers(two->timestamps[3] + 5.0 / 30));
        EXPECT_TRUE(two->covers(two->timestamps[3]));
    }
}

TEST(AzureKinectMKVStream, ARecordingIsLookedUpOnlyWhileItRuns)
{
    const std::string config = generatedDataset(8);
    const nlohmann::json document = nlohmann::json::parse(std::ifstream(config));
    // A camera with every colour frame, so that each frame it runs at gives a cloud.
    size_t camera = 0;
    const nlohmann::json manifest = datasetManifest(config);
    for (const auto& entry : manifest["cameras"])
        if (entry["missingColorFrames"].empty()) {
            camera = entry["index"].get<size_t>();
            break;
        }
    const auto recording =
        (std::filesystem::path(config).parent_path() / document["camera"][camera]["filename"].get<std::string>())
            .string();
    const std::atomic<bool> off{false};
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "streamed");
        AzureKinectMKVStream stream(recording, Mat4::identity(), off, buffered, 8, 0);
        testing::internal::CaptureStdout();
        stream.buildIndex();
        testing::internal::GetCapturedStdout();
        const auto& ts = stream.timestamps;
        ASSERT_EQ(ts.size(), 8u);
        const double interval = (ts.back() - ts.front()) / 7;
        struct Case {
            double t;
            bool found;
            int index; // the index chosen, or the one kept when nothing is found
        };
        const Case cases[] = {
            {ts[4], true, 4},
            {ts.front() - 2 * interval, false, 4},  // not begun
            {ts.front() - 0.5 * interval, true, 0}, // the first frame, less than a frame ahead
            {ts.back() + 0.01, true, 7},
            {ts.back() + 0.02, false, 7}, // ended: no frame later than t - 0.0166
            {ts.back() + 5.0, false, 7},
        };
        // The export's other workers read through reopened streams: they run when it runs.
        testing::internal::CaptureStdout();
        const std::shared_ptr<AzureKinectMKVStream> again = buffered ? nullptr : stream.reopened(off);
        testing::internal::GetCapturedStdout();
        for (const Case& c : cases) {
            EXPECT_EQ(stream.covers(c.t), c.found) << c.t - ts.front();
            EXPECT_EQ(stream.frameAt(c.t) != nullptr, c.found) << c.t - ts.front();
            EXPECT_EQ(stream.currentIndex.load(), c.index) << c.t - ts.front();
            if (again) {
                EXPECT_EQ(again->covers(c.t), c.found) << "reopened, " << c.t - ts.front();
                EXPECT_EQ(again->frameAt(c.t) != nullptr, c.found) << "reopened, " << c.t - ts.front();
            }
        }
    }
}

TEST(AzureKinectMKVStreamer, ABufferedWindowPastTheEndGivesTheFrameCountAndSaysToLowerStartFrame)
{
    const std::string config = generatedDataset(8);
    for (const int start : {90, 8, 7}) {
        SCOPED_TRACE("Start Frame " + std::to_string(start));
        BufferedWindow bufferedWindow(start);
        testing::internal::CaptureStderr();
        std::string error;
        try {
            open(config, 2);
        } catch (const std::exception& e) {
            error = e.what();
        }
        testing::internal::GetCapturedStderr();
        bufferedWindow.restore();
        if (start < 8) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_NE(error.find("output_master.mkv: the recording has 8 frames and \"Start Frame\" is " +
                             std::to_string(start) + ": lower \"Start Frame\" below 8"),
                  std::string::npos)
            << error;
    }
}

TEST(AzureKinectMKVStreamer, FetchSetGivesTheSameCloudsWhateverItsThreadCap)
{
    const std::string config = generatedDataset(8);
    ASSERT_FALSE(config.empty());
    const std::atomic<bool> off{false};
    // Streams of their own per cap: a fetch moves its streams' positions.
    const size_t caps[] = {1, 2, 3, 0};
    std::vector<std::vector<std::shared_ptr<AzureKinectMKVStream>>> rigs;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < std::size(caps); ++i)
        rigs.push_back(AzureKinectMKVStreamer::openStreams(config, false, off));
    testing::internal::GetCapturedStdout();
    const std::vector<double>& times = rigs[0][0]->timestamps;
    ASSERT_GE(times.size(), 4u);
    for (size_t frame : {size_t(0), size_t(1), size_t(3)}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<PointCloudSet> sets;
        std::vector<bool> missing;
        for (size_t i = 0; i < std::size(caps); ++i) {
            bool lacking = false;
            sets.push_back(AzureKinectMKVStreamer::fetchSet(rigs[i], times[frame], lacking, caps[i]));
            missing.push_back(lacking);
        }
        size_t clouds = 0;
        for (size_t i = 1; i < sets.size(); ++i) {
            SCOPED_TRACE("cap " + std::to_string(caps[i]));
            EXPECT_EQ(missing[i], missing[0]);
            ASSERT_EQ(sets[i].size(), sets[0].size());
            for (size_t t = 0; t < sets[0].size(); ++t) {
                ASSERT_EQ(sets[i][t] != nullptr, sets[0][t] != nullptr) << "camera " << t;
                if (!sets[0][t])
                    continue;
                const OrganizedPointCloud &a = *sets[0][t], &b = *sets[i][t];
                ++clouds;
                ASSERT_EQ(a.width * a.height, b.width * b.height);
                const size_t n = size_t(a.width) * a.height;
                EXPECT_EQ(a.frameIndex, b.frameIndex) << "camera " << t;
                EXPECT_EQ(std::memcmp(a.positions.get(), b.positions.get(), n * 16), 0) << "camera " << t;
                EXPECT_EQ(std::memcmp(a.colors.get(), b.colors.get(), n * 4), 0) << "camera " << t;
            }
        }
        EXPECT_GE(clouds, 5 * (sets.size() - 1)) << "too few cameras delivered to compare";
    }
}

TEST(AzureKinectMKVStreamer, PlayingPassesOverASetThatLacksAColourWithoutReadingOrDecodingAheadAnyOfIt)
{
    const std::string config = generatedDataset(8);
    ASSERT_FALSE(config.empty());
    const nlohmann::json manifest = datasetManifest(config);
    const std::atomic<bool> off{false};
    testing::internal::CaptureStdout();
    auto plain = AzureKinectMKVStreamer::openStreams(config, false, off);
    auto played = AzureKinectMKVStreamer::openStreams(config, false, off);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(plain.size(), played.size());
    // One capture decoded ahead, whatever the cores.
    for (const auto& stream : played)
        ASSERT_EQ(k4a_playback_set_read_ahead(stream->playback.get(), 1), K4A_RESULT_SUCCEEDED);
    const std::vector<double> times = plain[0]->timestamps;
    size_t dropped = 0;
    for (size_t f = 0; f < times.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        for (const auto& stream : played)
            stream->lastReadNs = -1;
        bool lackingPlain = false, lackingPlayed = false;
        const PointCloudSet a = AzureKinectMKVStreamer::fetchSet(plain, times[f], lackingPlain, 1);
        const PointCloudSet b = AzureKinectMKVStreamer::fetchSet(played, times[f], lackingPlayed, 1, true);
        k4a_workers_wait_idle();
        ASSERT_EQ(lackingPlayed, lackingPlain);
        ASSERT_EQ(a.size(), b.size());
        for (size_t t = 0; t < b.size(); ++t) {
            EXPECT_EQ(played[t]->currentIndex.load(), plain[t]->currentIndex.load()) << "camera " << t;
            if (lackingPlayed) {
                EXPECT_FALSE(b[t]) << "camera " << t;
                EXPECT_EQ(played[t]->lastReadNs, -1) << "camera " << t << " was read for a set nobody shows";
                continue;
            }
            ASSERT_TRUE(a[t] && b[t]) << "camera " << t;
            const size_t n = size_t(a[t]->width) * a[t]->height;
            EXPECT_EQ(std::memcmp(a[t]->positions.get(), b[t]->positions.get(), n * 16), 0) << "camera " << t;
            EXPECT_EQ(std::memcmp(a[t]->colors.get(), b[t]->colors.get(), n * 4), 0) << "camera " << t;
        }
        dropped += lackingPlayed;
    }
    // Frames 0 and 1 of some cameras and one frame in the middle of another lack colour.
    size_t middle = 0;
    for (const auto& camera : manifest["cameras"])
        for (const auto& missing : camera["missingColorFrames"]) {
            const size_t m = missing.get<size_t>();
            if (m < 3 || m + 1 >= times.size())
                continue;
            ++middle;
            // Every other camera's frame of that set was passed over by the read of the frame
            // before it, which decoded the one after it ahead instead.
            for (size_t t = 0; t < played.size(); ++t) {
                const int32_t j = played[t]->frameIndexAt(times[m]);
                ASSERT_GE(j, 1);
                ASSERT_LT(size_t(j) + 1, played[t]->captureIndices.size());
                k4a_playback_t p = played[t]->playback.get();
                EXPECT_FALSE(k4a_playback_color_decoded_ahead(p, played[t]->captureIndices[size_t(j)]))
                    << "camera " << t << " frame " << j;
                if (!played[t]->lacksColorAt(j + 1))
                    EXPECT_TRUE(k4a_playback_color_decoded_ahead(p, played[t]->captureIndices[size_t(j) + 1]))
                        << "camera " << t << " frame " << j + 1;
            }
        }
    EXPECT_GE(middle, 1u) << "the dataset has no set lacking colour between two complete ones";
    EXPECT_GE(dropped, 2u);
}

TEST(AzureKinectMKVStreamer, ABufferedWindowKeepsNoMoreFramesThanTheFreeMemoryHolds)
{
    // One set of seven 640 x 576 clouds.
    const int64_t set = 7 * 640 * 576 * AzureKinectMKVStreamer::bytesPerPoint;
    const int64_t gb = int64_t(1) << 30;
    struct Case {
        const char* name;
        int requested;
        int64_t available;
        int kept;
    };
    const Case cases[] = {
        {"fits", 200, 16 * gb, 200},
        {"fits within four fifths only", 200, 12 * gb, int(12 * gb / 5 * 4 / set)},
        {"half the memory", 1000, 8 * gb, int(8 * gb / 5 * 4 / set)},
        {"not one set", 200, set, 0},
        {"memory unknown", 1000, -1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AzureKinectMKVStreamer::bufferedFramesThatFit(c.requested, set, c.available), c.kept);
    }
    EXPECT_LT(AzureKinectMKVStreamer::bufferedFramesThatFit(1000, set, 12 * gb), 200);

    // What this machine has free lies between nothing and all of its memory.
    const int64_t available = AzureKinectMKVStreamer::availableMemoryBytes();
    EXPECT_GT(available, 0);
    EXPECT_LE(available, int64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE));

    // A window far past any memory loads the frames the recordings have, and says nothing of
    // memory: nothing was cut that they hold.
    const std::string config = generatedDataset(8);
    BufferedWindow bufferedWindow(0, 100000000);
    testing::internal::CaptureStderr();
    auto source = open(config, 2);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(source);
    source->playing = false;
    for (const auto& stream : source->streams)
        EXPECT_EQ(stream->bufferedFrames.size(), 8u);
    EXPECT_TRUE(source->cameraProblems.empty()) << source->cameraProblems.front();
    EXPECT_EQ(errors.find("memory"), std::string::npos) << errors;
}
