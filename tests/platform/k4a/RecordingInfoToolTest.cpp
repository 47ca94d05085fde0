// The recording-info program as users run it: its report, JSON, camera-model queries, PLY
// output and exit status 2 with one line for bad arguments and files.
#include <nlohmann/json.hpp>

#include "support/K4aTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <vector>

using namespace k4atest;

namespace {

// Runs the built program through the shell and judges it only by its exit status and captured
// output. The path from tool() goes through runTool(), which adds the arguments and returns the
// result the tests inspect. Expected figures come from the fixture recording, from small
// recordings written into a temporary folder, or from calling the k4a functions directly on the
// same calibration. The tests keep no state between them.
std::string tool()
{
    return std::string(VELTRIX_STAGE_DIR) + "/recording-info";
}

// Puts args into the shell command unchanged, so callers must quote paths themselves. If the
// program does not exist, the status is -2, which matches neither the 0 nor the 2 the tests
// expect, and the output names the reason.
CommandResult runTool(const std::string& args)
{
    if (!std::filesystem::exists(tool()))
        return {-2, "recording-info not built"};
    return run("'" + tool() + "' " + args);
}

// Single quotes keep spaces and shell characters literal. The string itself must not contain a
// single quote, as that would end the quoting early.
std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

TEST(RecordingInfoTool, ReportsTheRealRecording)
{
    const auto r = runTool(quoted(fixtureRecording()));
    ASSERT_EQ(r.status, 0) << r.output;
    // The texts are searched for one by one, so their order and whatever surrounds them are free
    // to change. Figures are rounded to four decimals: a translation of -2.20537 appears as
    // -2.2054.
    for (const char* line :
         {"Tracks: COLOR (MJPG 1280 x 720), DEPTH (b16g 640 x 576), IR (b16g 640 x 576), IMU", "Colour: MJPG 720P",
          "Depth mode: NFOV_UNBINNED", "Frame rate: 5 fps", "Sync mode: STANDALONE", "Depth delay: 0 us",
          "Serial number: 001514394512", "Start offset: 336277 us", "Captures: 1 (with colour 1, with depth 1)",
          "First device timestamp: 800222 us", "Last device timestamp: 800222 us",
          "Depth camera 640 x 576: fx 504.6076 fy 504.7325 cx 332.7811 cy 348.8297",
          "Colour camera 1280 x 720: fx 611.7953 fy 611.9270 cx 639.3043 cy 365.8529",
          "translation [-32.0834 -2.2054 3.8837] mm"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(RecordingInfoTool, JsonHoldsTheSameFigures)
{
    TempDir dir;
    const std::string path = dir.file("sub.mkv");
    // Three captures starting at 300000 us, with capture 0 lacking colour, which gives the 2
    // colour and 3 depth captures expected below. An empty string means the file was written.
    ASSERT_EQ(writeSmallRecording(path, 3, 300000, {0}), "");
    const auto r = runTool(quoted(path) + " --json");
    ASSERT_EQ(r.status, 0) << r.output;
    // The last argument turns exceptions off, so malformed JSON yields a discarded value and the
    // test can print the program's output.
    const auto j = nlohmann::json::parse(r.output, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.output;
    EXPECT_EQ(j["color_format"], "BGRA");
    EXPECT_EQ(j["color_resolution"], "720P");
    EXPECT_EQ(j["depth_mode"], "NFOV_UNBINNED");
    EXPECT_EQ(j["fps"], 30);
    EXPECT_EQ(j["wired_sync_mode"], "SUBORDINATE");
    EXPECT_EQ(j["subordinate_delay_off_master_usec"], 320);
    EXPECT_EQ(j["serial_number"], "000123456789");
    EXPECT_EQ(j["start_offset_usec"], 250000);
    EXPECT_EQ(j["captures"], 3);
    EXPECT_EQ(j["captures_with_color"], 2);
    EXPECT_EQ(j["captures_with_depth"], 3);
    EXPECT_EQ(j["first_device_timestamp_usec"], 300000);
    // Captures are 33333 us apart, so the third lies at 300000 + 2 x 33333 = 366666.
    EXPECT_EQ(j["last_device_timestamp_usec"], 366666);
    EXPECT_NEAR(j["depth_camera"]["fx"].get<double>(), 504.6076, 1e-3);
    EXPECT_EQ(j["tracks"].size(), 3u);
}

TEST(RecordingInfoTool, ProjectAndUnprojectAgreeWithTheCalls)
{
    const k4a_calibration_t c = fixtureCalibration();
    const k4a_float2_t pixel{{320, 288}};
    k4a_float3_t point{};
    int valid = 0;
    // The reference answer: the same pixel and depth the program is given below, computed directly
    // with the fixture's calibration.
    k4a_calibration_2d_to_3d(&c, &pixel, 1000, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR, &point, &valid);
    const auto un = runTool(quoted(fixtureRecording()) + " --unproject depth 320 288 1000 color");
    ASSERT_EQ(un.status, 0) << un.output;
    float x, y, z;
    int flag;
    // Requiring 4 conversions ensures that all the variables are set before they are compared.
    ASSERT_EQ(std::sscanf(un.output.c_str(), "%f %f %f valid %d", &x, &y, &z, &flag), 4) << un.output;
    EXPECT_NEAR(x, point.xyz.x, 1e-3);
    EXPECT_NEAR(y, point.xyz.y, 1e-3);
    EXPECT_NEAR(z, point.xyz.z, 1e-3);
    EXPECT_EQ(flag, 1);
    // Sends the point back the other way, from the colour camera to the depth camera, so the
    // result must be the starting pixel (320, 288). std::to_string keeps six decimals, which loses
    // far less than the 2e-3 allowed.
    const auto pr = runTool(quoted(fixtureRecording()) + " --project color " + std::to_string(point.xyz.x) + " " +
                            std::to_string(point.xyz.y) + " " + std::to_string(point.xyz.z) + " depth");
    ASSERT_EQ(pr.status, 0) << pr.output;
    ASSERT_EQ(std::sscanf(pr.output.c_str(), "%f %f valid %d", &x, &y, &flag), 3) << pr.output;
    EXPECT_NEAR(x, 320, 2e-3);
    EXPECT_NEAR(y, 288, 2e-3);
    EXPECT_EQ(flag, 1);
    // A point with negative z lies behind the camera and has no pixel, so it must be reported as
    // not valid. The target camera is left out here, which the command line permits.
    const auto behind = runTool(quoted(fixtureRecording()) + " --project depth 0 0 -5");
    EXPECT_NE(behind.output.find("valid 0"), std::string::npos) << behind.output;
}

TEST(RecordingInfoTool, PlyHoldsTheValidPointsInMetres)
{
    TempDir dir;
    const std::string ply = dir.file("cloud.ply");
    const auto r = runTool(quoted(fixtureRecording()) + " --ply 0 " + quoted(ply));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string bytes = readFile(ply);
    // The header is text and the vertices are binary. They begin right after this marker, which is
    // 11 bytes long including its newline, hence the 11 in the offsets below.
    const size_t end = bytes.find("end_header\n");
    ASSERT_NE(end, std::string::npos);
    const std::string header = bytes.substr(0, end);
    EXPECT_NE(header.find("format binary_little_endian 1.0"), std::string::npos);
    EXPECT_NE(header.find("property uchar red"), std::string::npos);
    const size_t at = header.find("element vertex ");
    ASSERT_NE(at, std::string::npos);
    // "element vertex " has 15 characters, so the number starts at at + 15, and stoul stops at the
    // end of the line.
    const size_t count = std::stoul(header.substr(at + 15));
    const size_t body = bytes.size() - end - 11;
    // A vertex takes 15 bytes: three 4-byte floats for the position and three single bytes for the
    // colour. This must hold before the loop below indexes the body by count.
    ASSERT_EQ(body, count * 15);
    // The count equals the depth pixels with a reading; every z lies in the sensor's range.
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(fixtureRecording().c_str(), &playback), K4A_RESULT_SUCCEEDED);
    k4a_capture_t capture = nullptr;
    k4a_playback_get_next_capture(playback, &capture);
    k4a_image_t depth = k4a_capture_get_depth_image(capture);
    const auto* d = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth));
    size_t readings = 0;
    for (size_t i = 0; i < 640u * 576; ++i)
        readings += d[i] != 0;
    EXPECT_EQ(count, readings);
    k4a_image_release(depth);
    k4a_capture_release(capture);
    k4a_playback_close(playback);
    // Samples every 997th vertex, which spreads the checks over the cloud without testing all of
    // its points.
    for (size_t i = 0; i < count; i += 997) {
        float p[3];
        // With 15-byte records most floats are not aligned, so the position is copied out instead
        // of being read through a float pointer.
        std::memcpy(p, bytes.data() + end + 11 + i * 15, 12);
        EXPECT_GT(p[2], 0.1f);
        // The upper limit also catches a mix-up of units: a point at 1 m would read 1000 if it
        // were written in millimetres.
        EXPECT_LT(p[2], 20.0f);
    }
}

TEST(RecordingInfoTool, BadArgumentsAndFilesExitWithTwoAndOneLine)
{
    TempDir dir;
    writeFile(dir.file("pointer.mkv"), "version https://git-lfs.github.com/spec/v1\n");
    const std::string real = quoted(fixtureRecording());
    // Pairs an argument string with a text its error message must contain. The 20-digit capture
    // number is beyond 2^64, and the 100000000000000000000 in its message is the nearest double to
    // it.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "no recording given"},
        {real + " --frobnicate", "unknown option --frobnicate"},
        {real + " --unproject depth 1 2", "--unproject takes CAMERA X Y DEPTH_MM [TARGET]"},
        {real + " --unproject infrared 1 2 3", "CAMERA and TARGET are depth or color"},
        {real + " --project depth 1 two 3", "two is not a number"},
        {real + " --ply 5 " + quoted(dir.file("x.ply")), "capture 5 does not exist"},
        {real + " --ply -1 " + quoted(dir.file("x.ply")), "is not a whole number"},
        // Past what 64 bits hold: once taken for some other capture.
        {real + " --ply 99999999999999999999 " + quoted(dir.file("x.ply")),
         "capture 100000000000000000000 does not exist (the file has "},
        {real + " --ply 0 " + quoted(dir.file("folder")), dir.file("folder") + ": cannot write the PLY file ("},
        {quoted(dir.file("missing.mkv")), "missing.mkv: cannot open"},
        {quoted(dir.file("pointer.mkv")), "pointer.mkv: not a Matroska file (starts with text"},
    };
    // The cases above only hold the path, so it is enough to create the folder before the loop. As
    // a directory, it cannot be opened as the PLY output file.
    std::filesystem::create_directory(dir.file("folder"));
    for (const Case& c : cases) {
        const auto r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        // Exactly one newline: an extra usage text or a second message would fail, and so would a
        // message without a line end.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        // Nothing written, not even half a file under another name.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before being compared
        // with the sorted list below.
        std::sort(names.begin(), names.end());
        // Checked after each case, so a leftover x.ply or temporary file is reported together with
        // the arguments that produced it.
        EXPECT_EQ(names, (std::vector<std::string>{"folder", "pointer.mkv"})) << c.args;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    }
    // Asking for help is not an error, so it exits with 0, unlike the empty command line in the
    // first case.
    const auto help = runTool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: recording-info FILE.mkv"), std::string::npos);
}

} // namespace
