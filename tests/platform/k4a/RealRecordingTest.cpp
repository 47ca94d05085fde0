// The real recording from the maker's recorder: what the frame source relies on.
#include <cmath>

#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Checks one fixture file through the k4a playback calls, with expected values written out as
// literals. The fixture opens the file before a test and closes it afterwards, and the tests share
// nothing else, so a test that reads captures starts at the first one. The early tests pin the
// configuration, timestamps, calibration and image layout. The later ones check pixel content,
// first by simple statistics and then against ffmpeg's reading of the same file. Colour conversion
// has to be chosen before the capture is fetched, and the images and captures obtained are
// released by the test that took them.
class RealRecording : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use playback
    // without checking that the open succeeded.
    void SetUp() override { ASSERT_EQ(k4a_playback_open(fixtureRecording().c_str(), &playback), K4A_RESULT_SUCCEEDED); }
    void TearDown() override { k4a_playback_close(playback); }
    // googletest builds a new fixture object for each test, so this handle and its read position
    // never carry over from one test to the next.
    k4a_playback_t playback = nullptr;
};

TEST_F(RealRecording, RecordConfigurationMatchesTheTags)
{
    k4a_record_configuration_t c{};
    ASSERT_EQ(k4a_playback_get_record_configuration(playback, &c), K4A_RESULT_SUCCEEDED);
    EXPECT_EQ(c.color_format, K4A_IMAGE_FORMAT_COLOR_MJPG);
    EXPECT_EQ(c.color_resolution, K4A_COLOR_RESOLUTION_720P);
    EXPECT_EQ(c.depth_mode, K4A_DEPTH_MODE_NFOV_UNBINNED);
    EXPECT_EQ(c.camera_fps, K4A_FRAMES_PER_SECOND_5);
    EXPECT_TRUE(c.color_track_enabled);
    EXPECT_TRUE(c.depth_track_enabled);
    EXPECT_TRUE(c.ir_track_enabled);
    EXPECT_TRUE(c.imu_track_enabled);
    EXPECT_EQ(c.depth_delay_off_color_usec, 0);
    EXPECT_EQ(c.wired_sync_mode, K4A_WIRED_SYNC_MODE_STANDALONE);
    EXPECT_EQ(c.subordinate_delay_off_master_usec, 0u);
    // This offset links file time to device time: 336277 plus the recording length of 463945 gives
    // 800222, the device timestamp the images carry in the next test.
    EXPECT_EQ(c.start_timestamp_offset_usec, 336277u);
}

TEST_F(RealRecording, OneCaptureWithAllImagesAtTheSameDeviceTime)
{
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    // The order colour, depth, IR matters, since the format and size checks below index this
    // array. Each getter hands out its own reference, which is why the images are released one by
    // one in addition to the capture.
    k4a_image_t images[3] = {k4a_capture_get_color_image(capture), k4a_capture_get_depth_image(capture),
                             k4a_capture_get_ir_image(capture)};
    for (k4a_image_t image : images) {
        // Fatal, because the calls that follow would otherwise work on a missing image.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(k4a_image_get_device_timestamp_usec(image), 800222u);
    }
    EXPECT_EQ(k4a_image_get_format(images[0]), K4A_IMAGE_FORMAT_COLOR_MJPG);
    EXPECT_EQ(k4a_image_get_size(images[0]), 217095u);
    EXPECT_EQ(k4a_image_get_format(images[1]), K4A_IMAGE_FORMAT_DEPTH16);
    EXPECT_EQ(k4a_image_get_width_pixels(images[1]), 640);
    EXPECT_EQ(k4a_image_get_height_pixels(images[1]), 576);
    // 640 pixels of 2 bytes each, so the rows carry no padding.
    EXPECT_EQ(k4a_image_get_stride_bytes(images[1]), 1280);
    EXPECT_EQ(k4a_image_get_format(images[2]), K4A_IMAGE_FORMAT_IR16);
    for (k4a_image_t image : images)
        k4a_image_release(image);
    k4a_capture_release(capture);
    // The variable still holds the released handle at this point, so the null check on the next
    // line proves that the call itself clears it at the end of the file.
    EXPECT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_EOF);
    EXPECT_EQ(capture, nullptr);
    // The length counts from the start offset, not from device time zero: 800222 - 336277 =
    // 463945.
    EXPECT_EQ(k4a_playback_get_recording_length_usec(playback), 463945u);
}

TEST_F(RealRecording, CalibrationEqualsTheCalibrationFile)
{
    k4a_calibration_t fromFile{};
    ASSERT_EQ(k4a_playback_get_calibration(playback, &fromFile), K4A_RESULT_SUCCEEDED);
    const k4a_calibration_t expected = fixtureCalibration();
    // A byte comparison covers the whole structure at once, including the extrinsics, and has no
    // tolerance: a float that differs in its last bit fails here.
    EXPECT_EQ(std::memcmp(&fromFile, &expected, sizeof expected), 0);
    EXPECT_EQ(fromFile.depth_mode, K4A_DEPTH_MODE_NFOV_UNBINNED);
    EXPECT_EQ(fromFile.color_resolution, K4A_COLOR_RESOLUTION_720P);

    size_t size = 0;
    // The first call passes no buffer. It is expected to fail and still store the needed size,
    // which then sizes the string for the second call.
    EXPECT_EQ(k4a_playback_get_raw_calibration(playback, nullptr, &size), K4A_RESULT_FAILED);
    EXPECT_EQ(size, 3901u); // the 3900-byte attachment and a NUL
    std::string raw(size, '\0');
    ASSERT_EQ(k4a_playback_get_raw_calibration(playback, raw.data(), &size), K4A_RESULT_SUCCEEDED);
    EXPECT_NE(raw.find("001514394512"), std::string::npos);
}

TEST_F(RealRecording, ModeIntrinsicsOfBothCameras)
{
    k4a_calibration_t c{};
    ASSERT_EQ(k4a_playback_get_calibration(playback, &c), K4A_RESULT_SUCCEEDED);
    // Normalised parameters x base size, minus crop and half a pixel (worked out by hand from
    // calibration.json).
    const k4a_intrinsics_t& d = c.depth_camera_calibration.intrinsics;
    EXPECT_NEAR(d.fx, 504.6076, 1e-3);
    EXPECT_NEAR(d.fy, 504.7325, 1e-3);
    EXPECT_NEAR(d.cx, 332.7811, 1e-3);
    EXPECT_NEAR(d.cy, 348.8297, 1e-3);
    // EXPECT_FLOAT_EQ allows only 4 units in the last place, much tighter than the 1e-3 used for
    // the hand-computed values above.
    EXPECT_FLOAT_EQ(d.k1, 0.54793977737426758f);
    EXPECT_FLOAT_EQ(d.k4, 0.88967907428741455f);
    EXPECT_FLOAT_EQ(d.p1, 2.0557534298859537e-5f); // stored as ..., p2, p1
    EXPECT_FLOAT_EQ(d.p2, -7.2104157879948616e-5f);
    EXPECT_NEAR(d.metric_radius, 1.74, 1e-5);
    EXPECT_EQ(c.depth_camera_calibration.resolution_width, 640);
    EXPECT_EQ(c.depth_camera_calibration.resolution_height, 576);
    const k4a_intrinsics_t& k = c.color_camera_calibration.intrinsics;
    EXPECT_NEAR(k.fx, 611.7953, 1e-3);
    EXPECT_NEAR(k.fy, 611.9270, 1e-3);
    EXPECT_NEAR(k.cx, 639.3043, 1e-3);
    EXPECT_NEAR(k.cy, 365.8529, 1e-3);
    EXPECT_EQ(c.color_camera_calibration.resolution_width, 1280);
    EXPECT_EQ(c.color_camera_calibration.resolution_height, 720);
    // Depth -> colour: the colour camera's Rt with the translation in millimetres.
    const k4a_extrinsics_t& e = c.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
    EXPECT_NEAR(e.translation[0], -32.0834, 1e-3);
    EXPECT_NEAR(e.translation[1], -2.20537, 1e-4);
    EXPECT_NEAR(e.translation[2], 3.88369, 1e-4);
    // The rotation is a 3 x 3 matrix stored by rows, so index 5 is the second row, third column. A
    // transposed matrix would put a different element here.
    EXPECT_FLOAT_EQ(e.rotation[5], 0.0861603245139122f);
}

TEST_F(RealRecording, JpegDecodesToBgraOf1280x720)
{
    // The conversion applies to captures read after this call, so it must come before
    // k4a_playback_get_next_capture.
    ASSERT_EQ(k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32), K4A_RESULT_SUCCEEDED);
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    k4a_image_t color = k4a_capture_get_color_image(capture);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(k4a_image_get_format(color), K4A_IMAGE_FORMAT_COLOR_BGRA32);
    EXPECT_EQ(k4a_image_get_width_pixels(color), 1280);
    EXPECT_EQ(k4a_image_get_height_pixels(color), 720);
    EXPECT_EQ(k4a_image_get_stride_bytes(color), 1280 * 4);
    // Fatal, because the loop below reads exactly this many bytes: 1280 x 720 x 4 = 3686400.
    ASSERT_EQ(k4a_image_get_size(color), 1280u * 720 * 4);
    const uint8_t* p = k4a_image_get_buffer(color);
    ASSERT_NE(p, nullptr);
    // A real scene: opaque, and not one flat colour.
    double sum = 0, sumSquares = 0;
    for (size_t i = 0; i < 1280u * 720; ++i) {
        EXPECT_EQ(p[i * 4 + 3], 255) << i;
        // Stops at the first pixel that is not opaque. Without this, a wrong alpha channel could
        // print up to 921600 failures.
        if (p[i * 4 + 3] != 255)
            break;
        // Bytes are in the order B, G, R, A, so offset 1 is green, and that one channel stands for
        // the whole picture.
        sum += p[i * 4 + 1];
        sumSquares += double(p[i * 4 + 1]) * p[i * 4 + 1];
    }
    // Variance as the mean of the squares minus the square of the mean. The limit of 100 below
    // means a standard deviation above 10 levels, which a uniform image, with variance 0, cannot
    // reach.
    const double mean = sum / (1280.0 * 720), variance = sumSquares / (1280.0 * 720) - mean * mean;
    EXPECT_GT(variance, 100.0);
    k4a_image_release(color);
    k4a_capture_release(capture);
}

// ffmpeg reads b16g on its own (as gray16be); our little-endian samples must equal its.
TEST_F(RealRecording, DepthAndIrSamplesMatchAnIndependentReader)
{
    // The skip returns from the test at once, so it stands before any capture is taken.
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    // Pairs ffmpeg's stream index with our image of the same track. Stream 0 is colour and has its
    // own test below.
    const struct {
        int stream;
        k4a_image_t image;
    } tracks[] = {{1, k4a_capture_get_depth_image(capture)}, {2, k4a_capture_get_ir_image(capture)}};
    for (const auto& track : tracks) {
        const std::string out = dir.file("track" + std::to_string(track.stream) + ".raw");
        // Asking for gray16le makes ffmpeg swap the big-endian samples, so its output can be
        // compared byte for byte with our buffer.
        const auto result =
            run("ffmpeg -v error -y -i '" + fixtureRecording() + "' -map 0:" + std::to_string(track.stream) +
                " -frames:v 1 -f rawvideo -pix_fmt gray16le '" + out + "'");
        ASSERT_EQ(result.status, 0) << result.output;
        const std::string expected = readFile(out);
        // The sizes must agree before memcmp, which reads expected.size() bytes from both buffers.
        ASSERT_EQ(expected.size(), k4a_image_get_size(track.image));
        EXPECT_EQ(std::memcmp(expected.data(), k4a_image_get_buffer(track.image), expected.size()), 0);
        k4a_image_release(track.image);
    }
    k4a_capture_release(capture);
}

// The decoded JPEG agrees with ffmpeg's decoder up to the two decoders' rounding.
TEST_F(RealRecording, ColourMatchesAnIndependentDecoder)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string out = dir.file("color.raw");
    const auto result = run("ffmpeg -v error -y -i '" + fixtureRecording() +
                            "' -map 0:0 -frames:v 1 -f rawvideo -pix_fmt bgra '" + out + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string expected = readFile(out);
    ASSERT_EQ(expected.size(), 1280u * 720 * 4);
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    k4a_image_t color = k4a_capture_get_color_image(capture);
    ASSERT_NE(color, nullptr);
    const uint8_t* p = k4a_image_get_buffer(color);
    double difference = 0;
    // The cast through uint8_t matters where char is signed: a byte of 200 would otherwise be read
    // as -56 and give a false difference of 256.
    for (size_t i = 0; i < expected.size(); ++i)
        difference += std::abs(int(p[i]) - int(uint8_t(expected[i])));
    // This is the mean over all bytes, alpha included, so single pixels may differ by more than 3
    // levels as long as the average stays below it.
    EXPECT_LT(difference / expected.size(), 3.0);
    k4a_image_release(color);
    k4a_capture_release(capture);
}

} // namespace
