// Shared helpers of the recording layer's tests: paths, temporary folders, the real
// calibration, small recordings written with RecordingWriter, and running external tools.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/k4a/CalibrationJson.h"
#include "platform/k4a/RecordingModes.h"
#include "platform/k4a/RecordingWriter.h"
#include "platform/k4a/k4a.h"
#include "support/CommandOutput.h"

namespace k4atest {

// A file of the test data kept in the repository (tests/data/k4a-real). Every test reaches it
// through here: a missing file ends the test with a failure naming it (GoogleTest reports the
// exception), where an empty read would only show later as a crash or a puzzling mismatch.
inline std::string fixture(const std::string& name)
{
    const std::string path = std::string(VELTRIX_TEST_DATA_DIR) + "/k4a-real/" + name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec)
        throw std::runtime_error("test data file missing or empty: " + path);
    return path;
}
inline std::string fixtureRecording()
{
    return fixture("recording.mkv");
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string fixtureCalibrationJson()
{
    return readFile(fixture("calibration.json"));
}

inline k4a_calibration_t fixtureCalibration(k4a_depth_mode_t depth = K4A_DEPTH_MODE_NFOV_UNBINNED,
                                            k4a_color_resolution_t color = K4A_COLOR_RESOLUTION_720P)
{
    std::string error;
    auto c = k4a::CalibrationJson::parse(fixtureCalibrationJson(), depth, color, &error);
    EXPECT_TRUE(c.has_value()) << error;
    return c.value_or(k4a_calibration_t{});
}

// The real recording's colour: one 1280 x 720 JPEG from the camera.
inline std::vector<uint8_t> fixtureJpeg()
{
    std::vector<uint8_t> jpeg;
    k4a::PlaybackHandle real;
    EXPECT_EQ(k4a_playback_open(fixtureRecording().c_str(), k4a::out(real)), K4A_RESULT_SUCCEEDED);
    if (!real)
        return jpeg;
    k4a::CaptureHandle capture;
    if (k4a_playback_get_next_capture(real.get(), k4a::out(capture)) == K4A_STREAM_RESULT_SUCCEEDED)
        if (const k4a::ImageHandle image{k4a_capture_get_color_image(capture.get())})
            jpeg.assign(k4a_image_get_buffer(image.get()),
                        k4a_image_get_buffer(image.get()) + k4a_image_get_size(image.get()));
    EXPECT_GT(jpeg.size(), 1000u);
    return jpeg;
}

// A folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "k4a-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int status = -1;
    std::string output; // stdout and stderr
};

inline CommandResult run(const std::string& command)
{
    CommandRun r = runCommand(command + " 2>&1");
    return {r.status, std::move(r.out)};
}

// The configuration of the seven-camera datasets, with BGRA colour at 720p so that colour
// reads back bit-exact and files stay small.
inline k4a_record_configuration_t smallConfig()
{
    k4a_record_configuration_t c{};
    c.color_format = K4A_IMAGE_FORMAT_COLOR_BGRA32;
    c.color_resolution = K4A_COLOR_RESOLUTION_720P;
    c.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
    c.camera_fps = K4A_FRAMES_PER_SECOND_30;
    c.color_track_enabled = c.depth_track_enabled = c.ir_track_enabled = true;
    c.wired_sync_mode = K4A_WIRED_SYNC_MODE_SUBORDINATE;
    c.subordinate_delay_off_master_usec = 320;
    c.start_timestamp_offset_usec = 250000;
    return c;
}

// Images whose values depend on the frame and the pixel, so that a swap or shift shows.
inline std::vector<uint16_t> depthPattern(int frame, int width = 640, int height = 576)
{
    std::vector<uint16_t> d(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            d[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(500 + x * 3 + y * 5 + frame * 7);
    return d;
}

inline std::vector<uint8_t> colorPattern(int frame, int width = 1280, int height = 720)
{
    std::vector<uint8_t> c(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &c[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x + frame);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return c;
}

// Writes `frames` captures 1/30 s apart from device time start; colour is left out of the
// captures listed in noColor.
inline std::string writeSmallRecording(const std::string& path, int frames, uint64_t start = 300000,
                                       std::vector<int> noColor = {}, k4a_record_configuration_t config = smallConfig())
{
    k4a::RecordingWriter writer;
    k4a::RecordingTags tags;
    tags.serialNumber = "000123456789";
    if (!writer.open(path, config, fixtureCalibrationJson(), tags))
        return writer.error();
    for (int i = 0; i < frames; ++i) {
        const auto depth = depthPattern(i);
        const auto ir = depthPattern(i + 100);
        const auto color = colorPattern(i);
        k4a::RecordingCapture capture;
        const uint64_t t = start + static_cast<uint64_t>(i) * 33333;
        if (std::find(noColor.begin(), noColor.end(), i) == noColor.end())
            capture.color = color;
        capture.colorDeviceTimestampUsec = t;
        capture.depth = depth;
        capture.ir = ir;
        capture.depthDeviceTimestampUsec = t;
        if (!writer.addCapture(capture))
            return writer.error();
    }
    if (!writer.close())
        return writer.error();
    return {};
}

// Runs `call`, which opens the named pipe at fifo, on a thread of its own, and tells whether it
// returned by itself within a few seconds. If not, the pipe gets a writer so that the call
// can finish and the test fails instead of hanging.
inline bool returnsWhileAPipeWaits(const std::string& fifo, const std::function<void()>& call)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    const bool returned = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    int writer = -1;
    if (!returned)
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    worker.join();
    if (writer >= 0)
        ::close(writer);
    return returned;
}

// One capture per JPEG, colour 1/30 s apart from device time 300000 us and depth (and IR)
// depthDelayUs after it, with patterned depth, as the recorder lays files out.
inline void writeJpegRecording(const std::string& path, const std::vector<std::vector<uint8_t>>& jpegs,
                               int32_t depthDelayUs = 0, bool ir = true)
{
    k4a_record_configuration_t config = smallConfig();
    config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    config.ir_track_enabled = ir;
    config.depth_delay_off_color_usec = depthDelayUs;
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson())) << writer.error();
    const auto depth = depthPattern(0);
    for (size_t i = 0; i < jpegs.size(); ++i) {
        k4a::RecordingCapture c;
        c.color = jpegs[i];
        c.depth = depth;
        if (ir)
            c.ir = depth;
        c.colorDeviceTimestampUsec = 300000 + i * 33333;
        c.depthDeviceTimestampUsec = c.colorDeviceTimestampUsec + depthDelayUs;
        ASSERT_TRUE(writer.addCapture(c)) << writer.error();
    }
    ASSERT_TRUE(writer.close()) << writer.error();
}

// Captures redirect stderr to a file for the lifetime of the object.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    FILE* file_ = nullptr;
};

} // namespace k4atest
