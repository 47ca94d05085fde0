// Colour decoded and depth read ahead on worker threads, colour at reduced scale: every
// capture gets its own images whatever the order of reads and seeks, scaled images are the decoder's scaled
// images, decode failures are reported by the read that meets them, and closing a playback
// while decodes run ends cleanly.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "platform/k4a/WorkerPool.h"
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

constexpr int kFrames = 12;
constexpr int kNoColour = 4; // capture without a colour image
constexpr int kBroken = 9;   // capture whose JPEG is cut to a stub

// A JPEG whose pixels depend on the frame, so that a frame swapped for another shows.
std::vector<uint8_t> jpegFrame(int frame, int width = 1280, int height = 720)
{
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(frame * 20 + x / 40);
            p[1] = uint8_t(y / 3 + frame * 7);
            p[2] = uint8_t(((x / 16 + y / 16 + frame) % 2) * 200);
            p[3] = 255;
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, TJSAMP_422, 85, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

uint64_t deviceTime(int i)
{
    return 300000 + uint64_t(i) * 33333;
}

class ReadAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        path = dir->file("mjpg.mkv");
        k4a_record_configuration_t config = smallConfig();
        config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
        k4a::RecordingWriter writer;
        ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson())) << writer.error();
        for (int i = 0; i < kFrames; ++i) {
            const auto depth = depthPattern(i);
            std::vector<uint8_t> jpeg = jpegFrame(i);
            if (i == kBroken)
                jpeg.resize(200); // header only: the scan data is missing
            k4a::RecordingCapture capture;
            if (i != kNoColour)
                capture.color = jpeg;
            capture.colorDeviceTimestampUsec = capture.depthDeviceTimestampUsec = deviceTime(i);
            capture.depth = depth;
            ASSERT_TRUE(writer.addCapture(capture)) << writer.error();
        }
        ASSERT_TRUE(writer.close()) << writer.error();
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Colour decoded at eighths/8 of its size.
    static k4a_playback_t openAt(int eighths, int readAhead)
    {
        k4a_playback_t playback = nullptr;
        EXPECT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32), K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(k4a_playback_set_color_eighths(playback, eighths), K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(k4a_playback_set_read_ahead(playback, readAhead), K4A_RESULT_SUCCEEDED);
        return playback;
    }

    // Colour bytes of capture i read by seeking to it; empty without colour.
    static std::vector<uint8_t> colourAt(k4a_playback_t playback, int i, int* width = nullptr,
                                         std::vector<uint16_t>* depthSamples = nullptr)
    {
        EXPECT_EQ(k4a_playback_seek_timestamp(playback, int64_t(deviceTime(i)), K4A_PLAYBACK_SEEK_DEVICE_TIME),
                  K4A_RESULT_SUCCEEDED);
        return nextColour(playback, width, depthSamples);
    }
    static std::vector<uint8_t> nextColour(k4a_playback_t playback, int* width = nullptr,
                                           std::vector<uint16_t>* depthSamples = nullptr)
    {
        k4a_capture_t capture = nullptr;
        EXPECT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
        std::vector<uint8_t> bytes;
        if (k4a_image_t color = k4a_capture_get_color_image(capture)) {
            const uint8_t* b = k4a_image_get_buffer(color);
            bytes.assign(b, b + k4a_image_get_size(color));
            if (width)
                *width = k4a_image_get_width_pixels(color);
            k4a_image_release(color);
        }
        // Depth after colour, as the frame source reads them: by then it may have been read ahead.
        if (depthSamples) {
            depthSamples->clear();
            if (k4a_image_t depth = k4a_capture_get_depth_image(capture)) {
                const auto* d = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth));
                depthSamples->assign(d, d + k4a_image_get_size(depth) / 2);
                k4a_image_release(depth);
            }
        }
        k4a_capture_release(capture);
        return bytes;
    }

    // Every capture's colour decoded on demand, without reading ahead.
    static std::map<int, std::vector<uint8_t>> reference(int eighths)
    {
        StderrCapture quiet;
        k4a_playback_t playback = openAt(eighths, 0);
        std::map<int, std::vector<uint8_t>> frames;
        for (int i = 0; i < kFrames; ++i)
            frames[i] = nextColour(playback);
        k4a_playback_close(playback);
        return frames;
    }

    static TempDir* dir;
    static std::string path;
};

TempDir* ReadAhead::dir = nullptr;
std::string ReadAhead::path;

TEST_F(ReadAhead, EveryCaptureGetsItsOwnImagesWhateverTheOrder)
{
    // In order, in steps of two, backwards, jumps, the same capture twice, the end and the start.
    const std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 1, 3, 5, 7, 11, 10, 9, 2, 2, 6, 0, 11, 5, 6, 7};
    struct Case {
        int eighths, readAhead;
    };
    for (const Case c : {Case{8, 2}, Case{4, 3}, Case{4, 16}, Case{5, 2}}) {
        const auto expected = reference(c.eighths);
        ASSERT_TRUE(expected.at(kNoColour).empty());
        ASSERT_TRUE(expected.at(kBroken).empty());
        ASSERT_FALSE(expected.at(kBroken + 1).empty()) << "a broken JPEG spoilt the next one";
        ASSERT_NE(expected.at(0), expected.at(1));
        StderrCapture quiet;
        k4a_playback_t playback = openAt(c.eighths, c.readAhead);
        for (size_t step = 0; step < order.size(); ++step) {
            const int i = order[step];
            // Half of the reads follow on from the last one without a seek.
            const bool follows = step > 0 && order[step - 1] + 1 == i && step % 2;
            std::vector<uint16_t> depth;
            const auto got = follows ? nextColour(playback, nullptr, &depth) : colourAt(playback, i, nullptr, &depth);
            ASSERT_TRUE(depth == depthPattern(i)) << "depth of capture " << i << " at step " << step;
            std::string which;
            for (const auto& [j, bytes] : expected)
                if (bytes == got)
                    which.append(" ").append(std::to_string(j));
            ASSERT_TRUE(got == expected.at(i))
                << "capture " << i << " at step " << step << ", scale " << c.eighths << "/8, " << c.readAhead
                << " ahead: " << got.size() << " bytes, the colour of capture" << which;
            // Give the workers time to finish some decodes, and not others.
            if (step % 3 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        k4a_playback_close(playback);
    }
}

TEST_F(ReadAhead, ScaledColourIsTheDecodersScaledImage)
{
    k4a_playback_t playback = openAt(4, 2);
    int width = 0;
    const auto half = colourAt(playback, 3, &width);
    EXPECT_EQ(width, 640);
    ASSERT_EQ(half.size(), size_t(640) * 360 * 4);
    const auto jpeg = jpegFrame(3);
    std::vector<uint8_t> decoded(half.size());
    tjhandle handle = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), decoded.data(), 640, 640 * 4, 360, TJPF_BGRA, 0), 0);
    tjDestroy(handle);
    EXPECT_TRUE(half == decoded);
    // Back at full size: capture 5's half-size decode, queued by the reads of 2 and 3 and
    // finished meanwhile, is not what capture 5 gets now.
    EXPECT_EQ(colourAt(playback, 2).size(), size_t(640) * 360 * 4);
    EXPECT_EQ(nextColour(playback).size(), size_t(640) * 360 * 4);
    k4a::WorkerPool::shared().waitIdle();
    ASSERT_EQ(k4a_playback_set_color_scale(playback, 1), K4A_RESULT_SUCCEEDED);
    EXPECT_TRUE(colourAt(playback, 5, &width) == reference(8).at(5));
    EXPECT_EQ(width, 1280);
    {
        StderrCapture errors;
        EXPECT_EQ(k4a_playback_set_color_scale(playback, 3), K4A_RESULT_FAILED);
        EXPECT_NE(errors.text().find("1/3"), std::string::npos);
    }
    for (int eighths : {0, 9}) {
        StderrCapture errors;
        EXPECT_EQ(k4a_playback_set_color_eighths(playback, eighths), K4A_RESULT_FAILED);
        EXPECT_NE(errors.text().find(std::to_string(eighths) + "/8"), std::string::npos);
    }
    // The DCT's scales between the halvings: 5/8 and 3/8 of 1280 x 720, each side rounded up,
    // are the decoder's own images at those sizes.
    struct Scaled {
        int eighths, width, height;
    };
    for (const Scaled s : {Scaled{5, 800, 450}, Scaled{3, 480, 270}}) {
        ASSERT_EQ(k4a_playback_set_color_eighths(playback, s.eighths), K4A_RESULT_SUCCEEDED);
        const auto scaled = colourAt(playback, 3, &width);
        EXPECT_EQ(width, s.width);
        ASSERT_EQ(scaled.size(), size_t(s.width) * s.height * 4);
        std::vector<uint8_t> own(scaled.size());
        tjhandle decoder = tjInitDecompress();
        ASSERT_EQ(
            tjDecompress2(decoder, jpeg.data(), jpeg.size(), own.data(), s.width, s.width * 4, s.height, TJPF_BGRA, 0),
            0);
        tjDestroy(decoder);
        EXPECT_TRUE(scaled == own) << s.eighths << "/8";
    }
    k4a_playback_close(playback);

    // Uncompressed colour has no reduced decode: it stays full size.
    const std::string bgraPath = dir->file("bgra.mkv");
    ASSERT_EQ(writeSmallRecording(bgraPath, 2), "");
    ASSERT_EQ(k4a_playback_open(bgraPath.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    ASSERT_EQ(k4a_playback_set_color_scale(playback, 2), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_playback_set_read_ahead(playback, 1), K4A_RESULT_SUCCEEDED);
    const auto full = nextColour(playback, &width);
    EXPECT_EQ(width, 1280);
    EXPECT_TRUE(full == colorPattern(0));
    k4a_playback_close(playback);
}

TEST_F(ReadAhead, ASkippedCaptureIsNotDecodedAheadAndPassingOverItIsStillReadingInOrder)
{
    const auto expected = reference(2);
    // Reads of 5, 7 and 8, two ahead, each left to finish its decodes. Without the skip, 5
    // queues 6 and 7, and 7 looks like a step of two (9, 11); with capture 6 skipped, 5 queues
    // 7 and 8, and 7 and 8 each queue the next one.
    struct Case {
        bool skip;
        std::vector<int> decodedAhead;
    };
    for (const Case& c : {Case{true, {7, 8, 9, 10}}, Case{false, {6, 7, 9, 10, 11}}}) {
        SCOPED_TRACE(c.skip ? "capture 6 skipped" : "nothing skipped");
        StderrCapture quiet;
        k4a_playback_t playback = openAt(2, 2);
        if (c.skip)
            ASSERT_EQ(k4a_playback_skip_read_ahead(playback, 6), K4A_RESULT_SUCCEEDED);
        for (int i : {5, 7, 8}) {
            EXPECT_TRUE(colourAt(playback, i) == expected.at(i)) << "capture " << i;
            k4a::WorkerPool::shared().waitIdle();
        }
        for (int i = 0; i < kFrames; ++i) {
            const bool wanted = std::find(c.decodedAhead.begin(), c.decodedAhead.end(), i) != c.decodedAhead.end();
            EXPECT_EQ(k4a_playback_color_decoded_ahead(playback, uint64_t(i)), wanted) << "capture " << i;
        }
        EXPECT_EQ(k4a_playback_get_color_decodes_ahead(playback), c.decodedAhead.size());
        // What is skipped ahead is still read when asked for.
        EXPECT_TRUE(colourAt(playback, 6) == expected.at(6));
        EXPECT_EQ(k4a_playback_skip_read_ahead(playback, uint64_t(kFrames)), K4A_RESULT_FAILED);
        k4a_playback_close(playback);
    }
}

TEST_F(ReadAhead, ABrokenJpegIsReportedByTheReadThatMeetsIt)
{
    k4a_playback_t playback = openAt(4, 4);
    StderrCapture errors;
    // Capture 6's read queues 7 to 10, the broken 9 among them.
    EXPECT_FALSE(colourAt(playback, 6).empty());
    k4a::WorkerPool::shared().waitIdle();
    EXPECT_FALSE(nextColour(playback).empty());
    EXPECT_FALSE(nextColour(playback).empty());
    const std::string before = errors.text();
    EXPECT_EQ(before, "") << "decoding ahead reported a failure nobody read";
    StderrCapture more;
    EXPECT_TRUE(nextColour(playback).empty());
    const std::string text = more.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(std::to_string(deviceTime(kBroken))), std::string::npos) << text;
    EXPECT_NE(text.find("mjpg.mkv"), std::string::npos) << text;
    k4a_playback_close(playback);
}

TEST_F(ReadAhead, ClosingWhileDecodesRunEndsCleanly)
{
    const auto expected = reference(4);
    for (int round = 0; round < 20; ++round) {
        k4a_playback_t playback = openAt(4, 16);
        k4a_capture_t capture = nullptr;
        ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
        k4a_image_t color = k4a_capture_get_color_image(capture); // queues the other captures
        ASSERT_NE(color, nullptr);
        k4a_capture_t next = nullptr;
        ASSERT_EQ(k4a_playback_get_next_capture(playback, &next), K4A_STREAM_RESULT_SUCCEEDED);
        // The playback goes while workers decode; what was handed out stays valid.
        k4a_playback_close(playback);
        k4a_image_t late = k4a_capture_get_color_image(next);
        ASSERT_NE(late, nullptr);
        const uint8_t* bytes = k4a_image_get_buffer(late);
        EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + k4a_image_get_size(late)) == expected.at(1)) << round;
        bytes = k4a_image_get_buffer(color);
        EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + k4a_image_get_size(color)) == expected.at(0)) << round;
        k4a_image_release(late);
        k4a_image_release(color);
        k4a_capture_release(next);
        k4a_capture_release(capture);
    }
    auto idle = std::async(std::launch::async, [] { k4a::WorkerPool::shared().waitIdle(); });
    EXPECT_EQ(idle.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "workers still busy";
}

} // namespace
