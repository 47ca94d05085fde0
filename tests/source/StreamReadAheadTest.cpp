// The frame source on 1536p recordings, where colour is read ahead on worker threads and,
// without high-resolution encoding, decoded at the depth grid's own scale: the clouds are
// those of the chosen frames whatever the order of lookups, each conversion is the recording
// layer's transform of that capture, and sources close cleanly while reading ahead.
#include "source/AzureKinectMKVStream.h"
#include "source/AzureKinectMKVStreamer.h"
#include "source/DatasetConfiguration.h"

#include "StreamTestSupport.h"
#include "support/GeneratedDataset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

const char* kFullSize = "--no-faults --color 1536p";

// Capture j of a recording read on its own, colour decoded at eighths/8 of its size.
struct Reference {
    k4a_playback_t playback = nullptr;
    k4a_capture_t capture = nullptr;
    k4a_image_t depth = nullptr, color = nullptr;
    Reference(const std::string& path, uint64_t depthUsec, int eighths)
    {
        EXPECT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
        k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
        k4a_playback_set_color_eighths(playback, eighths);
        k4a_playback_seek_timestamp(playback, int64_t(depthUsec), K4A_PLAYBACK_SEEK_DEVICE_TIME);
        while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
            depth = k4a_capture_get_depth_image(capture);
            if (depth && k4a_image_get_device_timestamp_usec(depth) >= depthUsec)
                break;
            k4a_image_release(depth);
            depth = nullptr;
            k4a_capture_release(capture);
            capture = nullptr;
        }
        color = capture ? k4a_capture_get_color_image(capture) : nullptr;
    }
    ~Reference()
    {
        k4a_image_release(depth);
        k4a_image_release(color);
        k4a_capture_release(capture);
        k4a_playback_close(playback);
    }
    // Colour-to-depth of this capture with the stream's calibration, from `source`, with or
    // without the occlusion test (as the stream's conversion is set).
    std::vector<uint8_t> colorsFrom(const AzureKinectMKVStream& stream, k4a_image_t source,
                                    bool visibleOnly = occlusionAwareColour) const
    {
        k4a_transformation_t t = k4a_transformation_create(&stream.calibration);
        k4a_image_t out = nullptr;
        k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, 640, 576, 640 * 4, &out);
        EXPECT_EQ((visibleOnly ? k4a_transformation_color_image_to_depth_camera_visible
                               : k4a_transformation_color_image_to_depth_camera)(t, depth, source, out),
                  K4A_RESULT_SUCCEEDED);
        std::vector<uint8_t> bytes(k4a_image_get_buffer(out), k4a_image_get_buffer(out) + 640 * 576 * 4);
        k4a_image_release(out);
        k4a_transformation_destroy(t);
        return bytes;
    }
};

// 1536p colour over the depth grid: decoded whole, not at half size (one colour pixel per depth
// pixel, where bilinear samples blur what the grid carries) nor at 5/8 (slower than whole).
TEST(StreamReadAhead, ColourForTheDepthGridIsDecodedAtItsScaleAndTheFullImageGoesWithHighResolution)
{
    const std::string config = generatedDataset(8, kFullSize);
    ASSERT_FALSE(config.empty());
    std::atomic<bool> highRes{false};
    auto stream = openCamera(config, 1, false, highRes);
    ASSERT_EQ(stream->frameCount, 8u);
    const uint64_t usec = uint64_t(std::llround(stream->timestamps[3] * 1e6));
    const std::string path = DatasetConfiguration(config).camera(1).recordingPath;

    auto plain = stream->frameAt(stream->timestamps[3]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->highResColors, nullptr);
    ASSERT_EQ(stream->colorDecodeEighths(false), 8);
    EXPECT_EQ(stream->colorDecodeEighths(true), 8);
    const Reference grid(path, usec, 8), half(path, usec, 4), fiveEighths(path, usec, 5), full(path, usec, 8);
    ASSERT_TRUE(grid.color && half.color && fiveEighths.color && full.color);
    ASSERT_EQ(k4a_image_get_width_pixels(grid.color), 2048);
    const auto gridColors = grid.colorsFrom(*stream, grid.color);
    EXPECT_EQ(std::memcmp(plain->colors.get(), gridColors.data(), gridColors.size()), 0);
    // The half-size and the 5/8 decode would have given other colours.
    EXPECT_NE(gridColors, fiveEighths.colorsFrom(*stream, fiveEighths.color));
    EXPECT_NE(gridColors, half.colorsFrom(*stream, half.color));
    // Without occlusion-aware colour the stream maps every point's colour, and some points
    // (hidden from the colour camera behind the figure) then get a colour they did not have.
    ASSERT_TRUE(occlusionAwareColour);
    occlusionAwareColour = false;
    auto everyPoint = stream->frameAt(stream->timestamps[3]);
    occlusionAwareColour = true;
    ASSERT_TRUE(everyPoint);
    const auto plainColors = grid.colorsFrom(*stream, grid.color, false);
    EXPECT_EQ(std::memcmp(everyPoint->colors.get(), plainColors.data(), plainColors.size()), 0);
    EXPECT_NE(plainColors, gridColors);

    highRes = true;
    auto encoded = stream->frameAt(stream->timestamps[3]);
    ASSERT_TRUE(encoded && encoded->highResColors);
    EXPECT_EQ(encoded->highResWidth, 2048);
    EXPECT_EQ(std::memcmp(encoded->highResColors.get(), k4a_image_get_buffer(full.color), size_t(2048) * 1536 * 4), 0);
    const auto coordinates = full.colorsFrom(*stream, stream->colorCoordinateImage.get());
    EXPECT_EQ(std::memcmp(encoded->colors.get(), coordinates.data(), coordinates.size()), 0);
    // The high-resolution colour outlives the stream and the frames after it.
    std::vector<uint8_t> kept(encoded->highResColors.get(), encoded->highResColors.get() + 64);
    highRes = false;
    for (int j = 4; j < 8; ++j)
        stream->frameAt(stream->timestamps[size_t(j)]);
    stream.reset();
    EXPECT_EQ(std::memcmp(encoded->highResColors.get(), kept.data(), kept.size()), 0);
}

TEST(StreamReadAhead, StreamedCloudsEqualTheBufferedOnesInAnyLookupOrder)
{
    const std::string config = generatedDataset(8, kFullSize);
    std::atomic<bool> off{false};
    auto buffered = openCamera(config, 4, true, off);
    auto streamed = openCamera(config, 4, false, off);
    ASSERT_EQ(buffered->bufferedFrames.size(), 8u);
    ASSERT_FALSE(buffered->bufferedFrames[0]);
    ASSERT_TRUE(buffered->bufferedFrames[2]);
    // In order (read ahead), in steps of two, backwards, repeated, jumps.
    for (int j : {0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 5, 7, 6, 5, 4, 4, 0, 7, 2}) {
        auto cloud = streamed->frameAt(streamed->timestamps[size_t(j)]);
        const auto& expected = buffered->bufferedFrames[size_t(j)];
        // This camera's first two captures have no colour, so no cloud either way.
        ASSERT_EQ(bool(cloud), bool(expected)) << "frame " << j;
        if (cloud) {
            EXPECT_TRUE(sameCloud(*cloud, *expected)) << "frame " << j;
        }
        EXPECT_EQ(streamed->currentIndex.load(), j);
    }
}

TEST(StreamReadAhead, SourcesCloseCleanlyWhileReadingAhead)
{
    const std::string config = generatedDataset(8, kFullSize);
    for (int round = 0; round < 3; ++round) {
        testing::internal::CaptureStdout();
        auto source = std::dynamic_pointer_cast<AzureKinectMKVStreamer>(createStreamer(1, config));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(source);
        std::promise<void> delivered;
        std::atomic<int> sets{0};
        source->setFrameCallback([&](PointCloudSet) {
            if (++sets == 2 + round)
                delivered.set_value();
        });
        ASSERT_EQ(delivered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // Gone while the workers decode the frames after the last set.
        source.reset();
    }
    auto idle = std::async(std::launch::async, [] { k4a_workers_wait_idle(); });
    EXPECT_EQ(idle.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "workers still busy";
}

} // namespace
