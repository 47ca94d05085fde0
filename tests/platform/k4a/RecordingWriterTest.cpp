// Files written by RecordingWriter: independent readers accept them, and they read back to
// the same images, timestamps, tags and calibration.
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Writes recordings into a temporary folder and reads them back, both through the k4a playback
// calls and with outside tools. readAll() collects a whole file into this structure, and the tests
// compare it with the patterns the recording was made from. Colour entries are kept for captures
// without colour too, as an empty image with time 0, so the index into colors is the capture
// number. Other tests drive the writer directly, in the order open, addCapture, close, to check
// stored JPEG bytes and rejected input.
struct ReadBack {
    k4a_record_configuration_t config{};
    std::vector<uint64_t> colorTimes, depthTimes;
    std::vector<std::vector<uint8_t>> colors;
    std::vector<std::vector<uint16_t>> depths, irs;
};

// Reads captures until the stream stops returning success and copies the pixels out, so the result
// outlives the playback handle. With decode false the colour bytes are returned as stored,
// otherwise they are converted to BGRA32.
ReadBack readAll(const std::string& path, bool decode = true)
{
    ReadBack r;
    k4a_playback_t playback = nullptr;
    // ASSERT macros return without a value and cannot be used in a function that returns one, so a
    // failed open is recorded here and an empty result is returned below.
    EXPECT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    if (!playback)
        return r;
    k4a_playback_get_record_configuration(playback, &r.config);
    // Must come before the first capture is read, or that capture would not be converted.
    if (decode)
        k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a_capture_t capture = nullptr;
    while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
        if (k4a_image_t color = k4a_capture_get_color_image(capture)) {
            r.colorTimes.push_back(k4a_image_get_device_timestamp_usec(color));
            const uint8_t* p = k4a_image_get_buffer(color);
            r.colors.emplace_back(p, p + k4a_image_get_size(color));
            k4a_image_release(color);
        } else {
            // Placeholders keep colorTimes and colors in step with the capture number: if capture
            // 0 has no colour, capture 1 is still found at index 1.
            r.colorTimes.push_back(0);
            r.colors.emplace_back();
        }
        // Handles depth and IR with the same code. out points to the list that receives the
        // samples, and that pointer also tells the two apart further down.
        for (auto [image, out] : {std::pair{k4a_capture_get_depth_image(capture), &r.depths},
                                  std::pair{k4a_capture_get_ir_image(capture), &r.irs}}) {
            if (!image) {
                out->emplace_back();
                continue;
            }
            // Depth times are stored only where a depth image exists, with no placeholder. The
            // index into depthTimes equals the capture number only as long as no capture lacks
            // depth.
            if (out == &r.depths)
                r.depthTimes.push_back(k4a_image_get_device_timestamp_usec(image));
            const auto* p = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(image));
            // The size is in bytes and the samples are 16 bits wide, so half of it is the number
            // of samples.
            out->emplace_back(p, p + k4a_image_get_size(image) / 2);
            k4a_image_release(image);
        }
        k4a_capture_release(capture);
    }
    k4a_playback_close(playback);
    return r;
}

TEST(RecordingWriter, ReadsBackTheSameImagesTimesAndTags)
{
    TempDir dir;
    const std::string path = dir.file("out.mkv");
    // Four captures from 300000 us on. The list names the captures written without colour, 0 and
    // 2, which leaves 1 and 3 with it.
    ASSERT_EQ(writeSmallRecording(path, 4, 300000, {0, 2}), "");
    const ReadBack r = readAll(path);
    const k4a_record_configuration_t expected = smallConfig();
    EXPECT_EQ(r.config.color_format, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    EXPECT_EQ(r.config.color_resolution, expected.color_resolution);
    EXPECT_EQ(r.config.depth_mode, expected.depth_mode);
    EXPECT_EQ(r.config.camera_fps, K4A_FRAMES_PER_SECOND_30);
    EXPECT_EQ(r.config.wired_sync_mode, K4A_WIRED_SYNC_MODE_SUBORDINATE);
    EXPECT_EQ(r.config.subordinate_delay_off_master_usec, 320u);
    EXPECT_EQ(r.config.start_timestamp_offset_usec, 250000u);
    EXPECT_FALSE(r.config.imu_track_enabled);
    // Fatal, because the loop below indexes the lists up to 3.
    ASSERT_EQ(r.depths.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // The times expected are 300000, 333333, 366666 and 399999. They must match to the
        // microsecond, so any rounding on the way through the file fails.
        const uint64_t t = 300000 + uint64_t(i) * 33333;
        EXPECT_EQ(r.depthTimes[i], t);
        EXPECT_EQ(r.depths[i], depthPattern(i)) << i;
        // IR uses the pattern numbers from 100 up, so swapped depth and IR tracks would not go
        // unnoticed.
        EXPECT_EQ(r.irs[i], depthPattern(i + 100)) << i;
        const bool hasColor = i == 1 || i == 3;
        EXPECT_EQ(r.colors[i].empty(), !hasColor) << i;
        if (hasColor) {
            EXPECT_EQ(r.colorTimes[i], t);
            EXPECT_EQ(r.colors[i], colorPattern(i)) << i;
        }
    }
}

TEST(RecordingWriter, CalibrationAndSerialReadBack)
{
    TempDir dir;
    const std::string path = dir.file("out.mkv");
    ASSERT_EQ(writeSmallRecording(path, 1), "");
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    k4a_calibration_t c{};
    ASSERT_EQ(k4a_playback_get_calibration(playback, &c), K4A_RESULT_SUCCEEDED);
    const k4a_calibration_t expected = fixtureCalibration();
    // Exact to the byte: the calibration read from the written file must give the same structure
    // as the fixture's calibration.
    EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0);
    k4a_playback_close(playback);
}

TEST(RecordingWriter, MjpegColourIsStoredAsGiven)
{
    TempDir dir;
    const std::string path = dir.file("mjpg.mkv");
    // The real recording's JPEG, re-recorded.
    k4a_playback_t real = nullptr;
    ASSERT_EQ(k4a_playback_open(fixtureRecording().c_str(), &real), K4A_RESULT_SUCCEEDED);
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(real, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    k4a_image_t jpeg = k4a_capture_get_color_image(capture);
    const uint8_t* bytes = k4a_image_get_buffer(jpeg);
    // The buffer belongs to the image, so the bytes are copied before the image, the capture and
    // the playback are released.
    const std::vector<uint8_t> original(bytes, bytes + k4a_image_get_size(jpeg));
    k4a_image_release(jpeg);
    k4a_capture_release(capture);
    k4a_playback_close(real);

    k4a_record_configuration_t config = smallConfig();
    // The two changes to the small configuration: colour is handed over as JPEG, and no IR track
    // is made, so the capture below needs no IR image.
    config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    config.ir_track_enabled = false;
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson())) << writer.error();
    const auto depth = depthPattern(0);
    k4a::RecordingCapture c;
    c.color = original;
    c.colorDeviceTimestampUsec = 400000;
    c.depth = depth;
    c.depthDeviceTimestampUsec = 400000;
    ASSERT_TRUE(writer.addCapture(c)) << writer.error();
    ASSERT_TRUE(writer.close()) << writer.error();

    // Reads without conversion, so the comparison shows that the JPEG went through the writer byte
    // for byte and was not encoded again.
    const ReadBack raw = readAll(path, false);
    ASSERT_EQ(raw.colors.size(), 1u);
    EXPECT_EQ(raw.colors[0], original);
    EXPECT_EQ(raw.config.color_format, K4A_IMAGE_FORMAT_COLOR_MJPG);
    EXPECT_FALSE(raw.config.ir_track_enabled);
    const ReadBack decoded = readAll(path, true);
    ASSERT_EQ(decoded.colors.size(), 1u);
    // Shows that the stored JPEG can still be decoded: 1280 x 720 x 4 = 3686400 bytes. Only the
    // size is checked here, not the colours.
    EXPECT_EQ(decoded.colors[0].size(), 1280u * 720 * 4);
}

TEST(RecordingWriter, RejectsWhatTheFileCannotHold)
{
    TempDir dir;
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(dir.file("a.mkv"), smallConfig(), fixtureCalibrationJson()));
    const auto depth = depthPattern(0);
    const std::vector<uint16_t> shortDepth(100);
    const std::vector<uint8_t> notJpeg(1000, 7);
    // Each capture breaks one rule. The depth has 100 samples where 640 x 576 = 368640 are needed,
    // the colour has 1000 bytes where BGRA needs 3686400, and the time of 1000 us lies before the
    // start offset of 250000 us.
    struct Case {
        const char* what;
        k4a::RecordingCapture capture;
    } cases[] = {
        {"empty capture", {}},
        {"short depth", {{}, 0, shortDepth, {}, 300000}},
        {"BGRA of the wrong size", {notJpeg, 300000, depth, {}, 300000}},
        {"time before the start offset", {{}, 0, depth, {}, 1000}},
    };
    // All the cases go to the same open writer, and the error text must name the file concerned.
    for (const auto& c : cases) {
        EXPECT_FALSE(writer.addCapture(c.capture)) << c.what;
        EXPECT_NE(writer.error().find("a.mkv"), std::string::npos) << writer.error();
    }
    k4a::RecordingCapture good;
    good.depth = depth;
    good.depthDeviceTimestampUsec = 400000;
    // A rejected capture must not spoil the writer: a valid one is still accepted after the four
    // failures.
    EXPECT_TRUE(writer.addCapture(good)) << writer.error();
    // Moves the same capture back from 400000 to 300000 us. Depth times may not run backwards, so
    // it is refused, and the file can still be closed properly afterwards.
    good.depthDeviceTimestampUsec = 300000;
    EXPECT_FALSE(writer.addCapture(good)) << "out of order";
    EXPECT_TRUE(writer.close());

    k4a_record_configuration_t noTracks = smallConfig();
    noTracks.color_track_enabled = noTracks.depth_track_enabled = noTracks.ir_track_enabled = false;
    k4a::RecordingWriter other;
    EXPECT_FALSE(other.open(dir.file("b.mkv"), noTracks, fixtureCalibrationJson()));
    // Uses the same writer after its failed open, so the error checked below must be the one from
    // this second attempt and name the new path.
    EXPECT_FALSE(other.open("/nonexistent-folder/c.mkv", smallConfig(), fixtureCalibrationJson()));
    EXPECT_NE(other.error().find("/nonexistent-folder/c.mkv"), std::string::npos);
}

TEST(RecordingWriter, FilesPassIndependentReaders)
{
    TempDir dir;
    const std::string path = dir.file("out.mkv");
    ASSERT_EQ(writeSmallRecording(path, 3, 300000, {0}), "");
    // Tools that are not installed are passed over one by one, so the test runs with whichever are
    // present and does not skip as a whole.
    if (haveTool("mkvinfo")) {
        const auto info = run("mkvinfo -v '" + path + "'");
        EXPECT_EQ(info.status, 0) << info.output;
        // The timestamp scale is given in nanoseconds per tick, so 1000 means ticks of 1 us, fine
        // enough to keep device times exact.
        for (const char* expected : {"Timestamp scale: 1000", "Name: COLOR", "Name: DEPTH", "Name: IR", "\"b16g\"",
                                     "\"BGRA\"", "File name: calibration.json", "K4A_START_OFFSET_NS", "K4A_DEPTH_MODE",
                                     "String: NFOV_UNBINNED", "String: BGRA_720P", "Cues", "Seek head"})
            EXPECT_NE(info.output.find(expected), std::string::npos) << expected;
        for (const char* bad : {"Error", "error", "Warning", "warning"})
            EXPECT_EQ(info.output.find(bad), std::string::npos) << info.output;
    }
    if (haveTool("mkvmerge")) {
        const auto json = run("mkvmerge -J '" + path + "'");
        EXPECT_EQ(json.status, 0) << json.output;
        EXPECT_NE(json.output.find("\"recognized\": true"), std::string::npos) << json.output;
        EXPECT_NE(json.output.find("\"supported\": true"), std::string::npos) << json.output;
        // In this output a list that is not empty starts its first string on the next line.
        // Finding that pattern therefore means that at least one warning was reported, and the
        // next check does the same for errors.
        EXPECT_EQ(json.output.find("\"warnings\": [\n    \""), std::string::npos) << json.output;
        EXPECT_EQ(json.output.find("\"errors\": [\n    \""), std::string::npos) << json.output;
    }
    if (haveTool("ffprobe")) {
        const auto probe = run("ffprobe -v warning -show_streams '" + path + "'");
        EXPECT_EQ(probe.status, 0) << probe.output;
        // ffprobe names the b16g tracks by their pixel format, 16-bit grey with the high byte
        // first.
        EXPECT_NE(probe.output.find("pix_fmt=gray16be"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("width=1280"), std::string::npos);
        // ffprobe says the same of the real recording's attachment; anything else is a complaint.
        std::istringstream lines(probe.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Attachment: none") != std::string::npos ||
                line.find("analyzeduration") != std::string::npos ||
                line.find("Unsupported codec with id 0 for input stream 3") != std::string::npos)
                continue;
            // ffprobe's log messages begin with a bracketed component name, while the stream
            // listing uses brackets only for its [STREAM] and [/STREAM] marks. Any other line
            // starting with a bracket is therefore a message and fails; key=value lines pass.
            EXPECT_TRUE(line.empty() || line[0] != '[' || line.rfind("[STREAM]", 0) == 0 ||
                        line.rfind("[/STREAM]", 0) == 0)
                << line;
        }
    }
    if (haveTool("ffmpeg")) {
        // Decodes all the video tracks and throws the pictures away. At this log level only errors
        // are printed, so empty output is required as well as status 0.
        const auto decode = run("ffmpeg -v error -i '" + path + "' -map 0:v -f null -");
        EXPECT_EQ(decode.status, 0) << decode.output;
        EXPECT_EQ(decode.output, "");
    }
}

// A file no one here wrote: mkvmerge remuxes with its own layout (1 ms ticks, its own UIDs,
// clusters of several captures).
TEST(RecordingWriter, RemuxedByMkvmergeStillReads)
{
    if (!haveTool("mkvmerge") || !haveTool("mkvinfo"))
        GTEST_SKIP() << "mkvtoolnix not installed";
    TempDir dir;
    const std::string path = dir.file("out.mkv"), remuxed = dir.file("remuxed.mkv");
    ASSERT_EQ(writeSmallRecording(path, 5, 300000, {0, 3}), "");
    const auto merge = run("mkvmerge -q -o '" + remuxed + "' '" + path + "'");
    ASSERT_LE(merge.status, 1) << merge.output; // 1 = warnings only
    const auto info = run("mkvinfo '" + remuxed + "'");
    // Makes sure the remuxed file really has ticks of 1000000 ns, that is 1 ms. Otherwise the test
    // would not exercise the coarser timing it is meant for.
    ASSERT_NE(info.output.find("Timestamp scale: 1000000"), std::string::npos) << info.output;

    const ReadBack r = readAll(remuxed);
    EXPECT_EQ(r.config.depth_mode, K4A_DEPTH_MODE_NFOV_UNBINNED);
    EXPECT_EQ(r.config.color_resolution, K4A_COLOR_RESOLUTION_720P);
    EXPECT_EQ(r.config.start_timestamp_offset_usec, 250000u);
    ASSERT_EQ(r.depths.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Millisecond ticks: the file time is rounded to 1 ms.
        const double t = 300000 + i * 33333.0;
        // Capture 1 was written at 333333 us and may come back as 333000, which is 333 us off. The
        // tolerance of one whole tick covers rounding in either direction.
        EXPECT_NEAR(double(r.depthTimes[i]), t, 1000.0) << i;
        EXPECT_EQ(r.depths[i], depthPattern(i));
        // Captures 0 and 3 were written without colour. Since the remuxed clusters are laid out
        // differently, this shows that colour images are still matched to the right depth images.
        EXPECT_EQ(r.colors[i].empty(), i == 0 || i == 3) << i;
    }
}

} // namespace
