// Reading captures: seeking by every origin, the read cursor, end of file, captures with
// missing images, reference counts, lazy payloads and several playbacks on threads.
#include <thread>

#include "platform/k4a/CaptureIndex.h"
#include "support/EbmlBuilder.h"
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Five captures at device times 300000 + i * 33333 us; start offset 250000 us.
class FiveCaptures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT that fails here ends SetUp only; GoogleTest then skips the test body but still
        // runs TearDown, which is why playback starts out as nullptr.
        ASSERT_EQ(writeSmallRecording(dir.file("five.mkv"), 5, 300000, {0, 2}), "");
        ASSERT_EQ(k4a_playback_open(dir.file("five.mkv").c_str(), &playback), K4A_RESULT_SUCCEEDED);
    }
    void TearDown() override { k4a_playback_close(playback); }

    // Device time of the depth image of the next (or previous) capture, -1 at end of file.
    int64_t nextDepthTime(bool previous = false)
    {
        // Each call moves the playback's cursor by one capture, so the order of calls in a test is
        // part of what it checks.
        k4a_capture_t capture = nullptr;
        const auto result = previous ? k4a_playback_get_previous_capture(playback, &capture)
                                     : k4a_playback_get_next_capture(playback, &capture);
        if (result == K4A_STREAM_RESULT_EOF)
            return -1;
        EXPECT_EQ(result, K4A_STREAM_RESULT_SUCCEEDED);
        k4a_image_t depth = k4a_capture_get_depth_image(capture);
        // -2 marks a capture without a depth image, so that it cannot pass for the -1 of end of
        // file.
        const int64_t t = depth ? int64_t(k4a_image_get_device_timestamp_usec(depth)) : -2;
        k4a_image_release(depth);
        k4a_capture_release(capture);
        return t;
    }
    // Gives 300000, 333333, 366666, 399999 and 433332 for i from 0 to 4; less the start offset of
    // 250000 these are the file times 50000, 83333, 116666, 149999 and 183332.
    static int64_t at(int i) { return 300000 + i * 33333; }

    TempDir dir;
    k4a_playback_t playback = nullptr;
};

TEST_F(FiveCaptures, SeekByEveryOrigin)
{
    // A seek puts the cursor before the first capture at or after the target. BEGIN counts in file
    // time, DEVICE_TIME in the images' own clock, and END back from a point 1 us past the last
    // capture. That point is file time 183333: offset 0 leaves nothing to read, -1 lands on
    // 183332, which is capture 4, and -33334 lands on 149999, exactly capture 3.
    struct Case {
        int64_t offset;
        k4a_playback_seek_origin_t origin;
        int64_t expected; // device time of the next capture, -1 = end of file
    } cases[] = {
        {0, K4A_PLAYBACK_SEEK_BEGIN, at(0)},
        {-1000000, K4A_PLAYBACK_SEEK_BEGIN, at(0)}, // before the start: the start
        {50000, K4A_PLAYBACK_SEEK_BEGIN, at(0)},    // file time of the first capture
        {50001, K4A_PLAYBACK_SEEK_BEGIN, at(1)},
        {at(3) - 250000, K4A_PLAYBACK_SEEK_BEGIN, at(3)},
        {1000000000, K4A_PLAYBACK_SEEK_BEGIN, -1}, // past the end
        {0, K4A_PLAYBACK_SEEK_END, -1},
        {-1, K4A_PLAYBACK_SEEK_END, at(4)},
        {-33334, K4A_PLAYBACK_SEEK_END, at(3)},
        {-10000000, K4A_PLAYBACK_SEEK_END, at(0)},
        {at(2), K4A_PLAYBACK_SEEK_DEVICE_TIME, at(2)},
        {at(2) + 1, K4A_PLAYBACK_SEEK_DEVICE_TIME, at(3)},
        {0, K4A_PLAYBACK_SEEK_DEVICE_TIME, at(0)},
        {at(4) + 1, K4A_PLAYBACK_SEEK_DEVICE_TIME, -1},
    };
    // All cases share one playback, and each read leaves the cursor somewhere else, so a case
    // passes only if the seek does not depend on where the one before it ended.
    for (const Case& c : cases) {
        ASSERT_EQ(k4a_playback_seek_timestamp(playback, c.offset, c.origin), K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(nextDepthTime(), c.expected) << "offset " << c.offset << " origin " << c.origin;
    }
    // An origin outside the enum and a null handle must be refused through the result code.
    EXPECT_EQ(k4a_playback_seek_timestamp(playback, 0, static_cast<k4a_playback_seek_origin_t>(9)), K4A_RESULT_FAILED);
    EXPECT_EQ(k4a_playback_seek_timestamp(nullptr, 0, K4A_PLAYBACK_SEEK_BEGIN), K4A_RESULT_FAILED);
}

TEST_F(FiveCaptures, CursorMovesBothWaysAndReportsEndOfFile)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nextDepthTime(), at(i));
    EXPECT_EQ(nextDepthTime(), -1);
    // Reading again at the end must leave the cursor where it is; if it moved further, the step
    // back below would not return the last capture.
    EXPECT_EQ(nextDepthTime(), -1);
    EXPECT_EQ(nextDepthTime(true), at(4)); // after the end, back to the last capture
    EXPECT_EQ(nextDepthTime(true), at(3));
    // The cursor stands between captures, not on one. Stepping back over capture 3 leaves it just
    // before 3, so turning round returns the same capture again.
    EXPECT_EQ(nextDepthTime(), at(3));
    ASSERT_EQ(k4a_playback_seek_timestamp(playback, 0, K4A_PLAYBACK_SEEK_BEGIN), K4A_RESULT_SUCCEEDED);
    EXPECT_EQ(nextDepthTime(true), -1); // nothing before the start
    // A non-null dummy shows that the failing call itself writes nullptr to the output; starting
    // from nullptr would prove nothing. The dummy is never dereferenced here.
    k4a_capture_t capture = reinterpret_cast<k4a_capture_t>(1);
    EXPECT_EQ(k4a_playback_get_next_capture(nullptr, &capture), K4A_STREAM_RESULT_FAILED);
    EXPECT_EQ(capture, nullptr);
}

TEST_F(FiveCaptures, ImagesOutliveTheirCaptureAndPlayback)
{
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    k4a_image_t depth = k4a_capture_get_depth_image(capture);
    k4a_image_t again = k4a_capture_get_depth_image(capture);
    EXPECT_EQ(depth, again); // one image, two references
    k4a_image_release(again);
    // The extra reference makes two, so both releases below are needed to give the capture up
    // while the depth image is still held.
    k4a_capture_reference(capture);
    k4a_capture_release(capture);
    k4a_capture_release(capture);
    k4a_playback_close(playback);
    // TearDown closes this member again, so the stale handle must be cleared to avoid closing the
    // same playback twice.
    playback = nullptr;
    // The pixels are read only now, after the playback was closed.
    const auto* samples = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth));
    ASSERT_NE(samples, nullptr);
    // The first read after opening returns capture 0, hence pattern 0.
    const auto expected = depthPattern(0);
    // The pattern holds 16-bit samples and memcmp counts bytes, hence the factor of 2.
    EXPECT_EQ(std::memcmp(samples, expected.data(), expected.size() * 2), 0);
    k4a_image_release(depth);
}

// Indexing reads headers only: the bytes read while opening and scanning every capture's
// timestamps are a small part of the file.
TEST_F(FiveCaptures, IndexingReadsNoPayload)
{
    // rchar is Linux's count of bytes the process has read through system calls, whether or not
    // they came from the cache. The 7 skips the length of "rchar: ", and stoull stops at the end
    // of the number. A result of 0 means that the counter is unavailable.
    auto bytesRead = [] {
        const std::string io = readFile("/proc/self/io");
        const size_t at = io.find("rchar: ");
        return at == std::string::npos ? uint64_t(0) : std::stoull(io.substr(at + 7));
    };
    if (bytesRead() == 0)
        GTEST_SKIP() << "/proc/self/io not readable";
    const std::string path = dir.file("five.mkv");
    const uint64_t fileSize = std::filesystem::file_size(path);
    // Taken after SetUp has written and opened the file, so that only the second playback's
    // opening and scan are counted.
    const uint64_t before = bytesRead();
    k4a_playback_t other = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &other), K4A_RESULT_SUCCEEDED);
    k4a_capture_t capture = nullptr;
    int count = 0;
    while (k4a_playback_get_next_capture(other, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
        k4a_image_t depth = k4a_capture_get_depth_image(capture);
        // Asks for the timestamp only. A call to k4a_image_get_buffer here would load the pixels
        // and defeat the measurement.
        count += k4a_image_get_device_timestamp_usec(depth) > 0;
        k4a_image_release(depth);
        k4a_capture_release(capture);
    }
    const uint64_t read = bytesRead() - before;
    // Guards the limit below: a loop that stopped early would also read little.
    EXPECT_EQ(count, 5);
    EXPECT_LT(read, fileSize / 20) << read << " of " << fileSize << " bytes";
    k4a_playback_close(other);
}

TEST(Playback, CapturesWithOnlyOneImage)
{
    TempDir dir;
    const std::string path = dir.file("partial.mkv");
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(path, smallConfig(), fixtureCalibrationJson()));
    const auto depth = depthPattern(0);
    const auto color = colorPattern(0);
    // Colour only, then depth only, then both with the colour 200 us early.
    k4a::RecordingCapture colorOnly, depthOnly, both;
    colorOnly.color = color;
    colorOnly.colorDeviceTimestampUsec = 300000;
    depthOnly.depth = depth;
    depthOnly.depthDeviceTimestampUsec = 333333;
    both.color = color;
    both.colorDeviceTimestampUsec = 366466;
    both.depth = depth;
    both.depthDeviceTimestampUsec = 366666;
    for (const auto* c : {&colorOnly, &depthOnly, &both})
        ASSERT_TRUE(writer.addCapture(*c)) << writer.error();
    ASSERT_TRUE(writer.close());
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    // Indexed by capture, in the order in which they were written.
    const bool expectColor[] = {true, false, true}, expectDepth[] = {false, true, true};
    k4a_capture_t capture = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED) << i;
        k4a_image_t c = k4a_capture_get_color_image(capture), d = k4a_capture_get_depth_image(capture);
        EXPECT_EQ(c != nullptr, expectColor[i]) << i;
        EXPECT_EQ(d != nullptr, expectDepth[i]) << i;
        // No capture was given an infrared image, so its absence must show as nullptr as well.
        EXPECT_EQ(k4a_capture_get_ir_image(capture), nullptr);
        k4a_image_release(c);
        k4a_image_release(d);
        k4a_capture_release(capture);
    }
    // The colour and depth of the last capture, 200 us apart, must have come back as one; split in
    // two, they would leave a fourth capture here.
    EXPECT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_EOF);
    k4a_playback_close(playback);
}

TEST(CaptureIndex, GroupsColourWithTheDepthNearItsDelayedTime)
{
    // Tracks: 1 colour, 2 depth, 3 IR; times in us, period 33333, depth delay 1000.
    struct Block {
        uint64_t track;
        int64_t us;
    };
    // Colour is matched at its time plus the delay: 32400 + 1000 meets the depth at 33400, and
    // 165700 + 1000 the one at 166700. For 66000 the target is 67000, and the nearest depth
    // blocks, at 33400 and 120000, are both more than a period away.
    const std::vector<Block> input = {
        {2, 0},      {3, 0},                  // depth-only capture at the start
        {1, 32400},  {2, 33400},  {3, 33400}, // colour 1 ms before depth: one capture
        {1, 66000},                           // colour whose depth is missing
        {2, 120000}, {3, 120000},             // depth whose colour is missing
        {1, 165700}, {2, 166700},             // one capture, IR missing
    };
    std::vector<k4a::MatroskaBlock> blocks;
    // Block times are stored in nanoseconds, hence the factor of 1000.
    for (const Block& b : input)
        blocks.push_back({b.track, b.us * 1000, 0, 0, true});
    k4a::CaptureIndex index;
    index.build(blocks, 1, 2, 3, 1000, 33333);
    // The numbers are positions in the input list, with -1 for a missing image. The second
    // capture, for example, takes blocks 2, 3 and 4.
    struct Expected {
        int color, depth, ir;
    } expected[] = {{-1, 0, 1}, {2, 3, 4}, {5, -1, -1}, {-1, 6, 7}, {8, 9, -1}};
    // Fatal on purpose, since the loop below indexes expected by the size of the index.
    ASSERT_EQ(index.size(), std::size(expected));
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index.entries()[i].color, expected[i].color) << i;
        EXPECT_EQ(index.entries()[i].depth, expected[i].depth) << i;
        EXPECT_EQ(index.entries()[i].ir, expected[i].ir) << i;
    }
    // Both bounds are the blocks' own times, without the delay added to colour.
    EXPECT_EQ(index.entries()[1].firstUs, 32400);
    EXPECT_EQ(index.entries()[1].lastUs, 33400);
    EXPECT_EQ(index.lastImageUs(), 166700);
    // 33401 is just past the last image of capture 1, so the search moves on to capture 2. Past
    // the last image of all it returns 5, the number of captures, as the end position.
    EXPECT_EQ(index.firstAtOrAfter(33401), 2u);
    EXPECT_EQ(index.firstAtOrAfter(166701), 5u);
}

// Another muxer's layout: millisecond ticks, BlockGroups, clusters of unknown size.
TEST(Playback, ReadsOtherMuxersLayouts)
{
    for (bool unknownSizes : {false, true}) {
        CraftedRecording r;
        // Nanoseconds per tick, so that one tick is a millisecond.
        r.timestampScale = 1000000;
        r.unknownSizeClusters = r.unknownSizeSegment = unknownSizes;
        r.tracks = {{1, "DEPTH", "b16g", 640, 576, 11}};
        r.tags = {{"K4A_START_OFFSET_NS", "5000000"}};
        r.calibration = fixtureCalibrationJson();
        std::string payload(640 * 576 * 2, '\0');
        payload[0] = 0x01; // big-endian 0x0102 = 258
        payload[1] = 0x02;
        // The second and third numbers are the cluster time and the block's time relative to it.
        // The relative time is signed: 200 - 1 + 5 gives the 204 ms expected below.
        r.blocks = {{1, 100, 0, payload, true}, {1, 100, 33, payload, false}, {1, 200, -1, payload, true}};
        TempDir dir;
        writeFile(dir.file("other.mkv"), r.bytes());
        k4a_playback_t playback = nullptr;
        ASSERT_EQ(k4a_playback_open(dir.file("other.mkv").c_str(), &playback), K4A_RESULT_SUCCEEDED);
        k4a_record_configuration_t config{};
        k4a_playback_get_record_configuration(playback, &config);
        EXPECT_EQ(config.depth_mode, K4A_DEPTH_MODE_NFOV_UNBINNED); // from the track size, no mode tag
        EXPECT_FALSE(config.color_track_enabled);
        const uint64_t expected[] = {105000, 138000, 204000}; // (cluster + relative) ms + 5 ms offset
        for (uint64_t t : expected) {
            k4a_capture_t capture = nullptr;
            ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
            k4a_image_t depth = k4a_capture_get_depth_image(capture);
            EXPECT_EQ(k4a_image_get_device_timestamp_usec(depth), t);
            // Samples must arrive in the host's byte order; the same two bytes read unswapped on a
            // little-endian machine would give 0x0201 = 513.
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth))[0], 258);
            k4a_image_release(depth);
            k4a_capture_release(capture);
        }
        k4a_playback_close(playback);
    }
}

// The seven recordings of a dataset are indexed and decoded on parallel threads.
TEST(Playback, SeveralPlaybacksOnThreads)
{
    TempDir dir;
    const std::string path = dir.file("threads.mkv");
    ASSERT_EQ(writeSmallRecording(path, 3), "");
    const auto expectedColor = colorPattern(1);
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed.
    std::vector<int> good(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (const std::string& file : {path, fixtureRecording()}) {
                k4a_playback_t playback = nullptr;
                // Returning early leaves this thread's count below 2, which the check after the
                // joins reports.
                if (k4a_playback_open(file.c_str(), &playback) != K4A_RESULT_SUCCEEDED)
                    return;
                k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
                k4a_capture_t capture = nullptr;
                int index = 0;
                while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
                    k4a_image_t color = k4a_capture_get_color_image(capture);
                    // Only the second capture is compared, because expectedColor is pattern 1.
                    if (color && file == path && index == 1 &&
                        std::memcmp(k4a_image_get_buffer(color), expectedColor.data(), expectedColor.size()) == 0)
                        ++good[t];
                    // The fixture's pixels are not compared; a full 1280 x 720 image at four bytes
                    // per pixel with a readable buffer counts as good.
                    if (color && file != path && k4a_image_get_size(color) == 1280u * 720 * 4 &&
                        k4a_image_get_buffer(color))
                        ++good[t];
                    k4a_image_release(color);
                    k4a_capture_release(capture);
                    ++index;
                }
                k4a_playback_close(playback);
            }
        });
    // The threads hold references to locals of this test, and their counts may be read only once
    // they have finished.
    for (auto& thread : threads)
        thread.join();
    // One point comes from each file. A count of 3 would fail too, so the fixture must yield
    // exactly one colour image that qualifies.
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(good[t], 2) << t;
}

} // namespace
