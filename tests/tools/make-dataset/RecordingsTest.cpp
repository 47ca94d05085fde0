// The recordings and cameraconfig.json of a generated dataset, read back through the recording
// layer and by independent Matroska readers: modes, captures, device times, offsets, delays,
// the images that are missing on purpose, calibrations and camera placement.
#include <set>

#include "platform/k4a/CalibrationJson.h"
#include "tests/tools/make-dataset/DatasetTestSupport.h"

using namespace gentest;

namespace {

// Reads the generated recordings back and checks them against the configuration, the manifest and
// the rig's fixed numbers. Camera index k ties these together: it selects the file, the entry in
// both JSON documents and the expected delay of 160 us times k, with camera 0 as the master. The
// tests share the loaded JSON and otherwise stand alone, opening the files they need themselves.
// Both counts below must match the generated set, and expectedMissingColor depends on the frame
// count.
constexpr int cameras = 5, frames = 4;

// Captures without colour, by camera: the first of camera 1, the first two of camera 4, the
// middle one (frames / 2) of camera 2.
std::set<int> expectedMissingColor(int camera)
{
    // The numbers are capture indices from 0; with four frames, frames / 2 is capture 2. No camera
    // lists the last capture, so colour can be compared across the whole rig there.
    switch (camera) {
    case 1:
        return {0};
    case 2:
        return {frames / 2};
    case 4:
        return {0, 1};
    default:
        return {};
    }
}

class GeneratedRecordings : public IdealDatasetTest {};

TEST_F(GeneratedRecordings, ConfigurationNamesEveryCameraInTheRigsLayout)
{
    const nlohmann::json& c = *config_;
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(c["version"], 3);
    EXPECT_TRUE(c["system"].is_object());
    EXPECT_TRUE(c["postprocessing"].is_object());
    // Asserted, not just expected, because the loop indexes the entries.
    ASSERT_EQ(c["camera"].size(), static_cast<size_t>(cameras));
    // A set drops duplicates, so the size check after the loop proves that no two cameras share a
    // serial.
    std::set<std::string> serials;
    for (int k = 0; k < cameras; ++k) {
        const nlohmann::json& cam = c["camera"][k];
        // The order of the entries matters as well as the names: entry 0 is the master and entry 3
        // must be output_sub_3.mkv.
        EXPECT_EQ(cam["filename"], k == 0 ? "output_master.mkv" : "output_sub_" + std::to_string(k) + ".mkv");
        EXPECT_EQ(cam["type"], "kinect");
        EXPECT_EQ(cam["disabled"], false);
        EXPECT_TRUE(cam["intrinsicTrafo"].is_array());
        serials.insert(cam["serial"].get<std::string>());
        EXPECT_EQ(cam["serial"].get<std::string>().size(), 12u);
        EXPECT_TRUE(fs::exists(file(k)));

        // trafo: a rotation and the camera's place, colour-camera frame -> world, metres.
        const auto m = trafoOf(cam);
        // Elements 12 to 15 are the bottom row of the row-major matrix, exactly 0 0 0 1 in a rigid
        // transform.
        EXPECT_EQ(m[12], 0);
        EXPECT_EQ(m[13], 0);
        EXPECT_EQ(m[14], 0);
        EXPECT_EQ(m[15], 1);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // Dot product of rotation columns a and b: 1 for a column with itself, 0 for two
                // different ones. For a = 0 and b = 1 it is m[0] * m[1] + m[4] * m[5] + m[8] *
                // m[9].
                const double d = m[a] * m[b] + m[4 + a] * m[4 + b] + m[8 + a] * m[8 + b];
                EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-6);
            }
        const Vec3 eye{static_cast<float>(m[3]), static_cast<float>(m[7]), static_cast<float>(m[11])};
        // Horizontal distance from the world's y axis, height left out: the cameras stand on a
        // circle of about 2.2 m radius.
        EXPECT_NEAR(std::hypot(eye.x, eye.z), 2.2, 0.1) << "camera " << k;
        EXPECT_GE(eye.y, 0.95);
        EXPECT_LE(eye.y, 1.85);
        // The optical axis (+z) passes near (0, 1, 0); +y (image down) points down in the world.
        const Vec3 axis{static_cast<float>(m[2]), static_cast<float>(m[6]), static_cast<float>(m[10])};
        const Vec3 toCentre = Vec3{0, 1, 0} - eye;
        // The axis has unit length, so the length of the cross product is the distance of the
        // point (0, 1, 0) from the line of sight, here below 15 cm.
        EXPECT_LT(length(cross(axis, toCentre)), 0.15f) << "camera " << k;
        // The world y component of the camera's +y axis. Below -0.8 means within about 37 degrees
        // of straight down.
        EXPECT_LT(m[5], -0.8) << "camera " << k;
    }
    EXPECT_EQ(serials.size(), static_cast<size_t>(cameras));
}

TEST_F(GeneratedRecordings, ModesDelaysAndOffsetsOfTheRig)
{
    std::set<uint64_t> offsets;
    for (int k = 0; k < cameras; ++k) {
        const Recording r = readRecording(file(k), false);
        ASSERT_TRUE(r.opened) << file(k);
        EXPECT_EQ(r.config.color_format, K4A_IMAGE_FORMAT_COLOR_MJPG);
        EXPECT_EQ(r.config.color_resolution, K4A_COLOR_RESOLUTION_720P);
        EXPECT_EQ(r.config.depth_mode, K4A_DEPTH_MODE_NFOV_UNBINNED);
        EXPECT_EQ(r.config.camera_fps, K4A_FRAMES_PER_SECOND_30);
        EXPECT_TRUE(r.config.color_track_enabled);
        EXPECT_TRUE(r.config.depth_track_enabled);
        EXPECT_TRUE(r.config.ir_track_enabled);
        EXPECT_FALSE(r.config.imu_track_enabled);
        EXPECT_EQ(r.config.depth_delay_off_color_usec, 0);
        EXPECT_EQ(r.config.wired_sync_mode, k == 0 ? K4A_WIRED_SYNC_MODE_MASTER : K4A_WIRED_SYNC_MODE_SUBORDINATE);
        // The delay grows with the index: 0 for the master, 160 us for camera 1 and 640 us for
        // camera 4.
        EXPECT_EQ(r.config.subordinate_delay_off_master_usec, 160u * k);
        EXPECT_GT(r.config.start_timestamp_offset_usec, 0u);
        offsets.insert(r.config.start_timestamp_offset_usec);
        EXPECT_EQ(r.config.start_timestamp_offset_usec, (*manifest_)["cameras"][k]["startOffsetUsec"]);
        // Every file begins a little after its own file time 0.
        ASSERT_FALSE(r.captures.empty());
        const Capture& first = r.captures.front();
        // Either image of a capture may carry the earlier time. Where the first capture has no
        // colour, its colour time must not take part in the minimum.
        const uint64_t firstTime = first.hasColor ? std::min(first.colorUsec, first.depthUsec) : first.depthUsec;
        // The times are unsigned, so this must hold before the subtractions below; a first image
        // earlier than the offset would wrap to a huge number.
        ASSERT_GT(firstTime, r.config.start_timestamp_offset_usec);
        // With the next line, the first image must come between 0.1 and 1 second into the file.
        EXPECT_GT(firstTime - r.config.start_timestamp_offset_usec, 100000u);
        EXPECT_LT(firstTime - r.config.start_timestamp_offset_usec, 1000000u);
    }
    EXPECT_EQ(offsets.size(), static_cast<size_t>(cameras)) << "every file has its own start offset";
}

TEST_F(GeneratedRecordings, CapturesShareOneDeviceTimeBaseAndMissColourWhereAsked)
{
    const uint64_t start = (*manifest_)["sceneStartDeviceUsec"];
    for (int k = 0; k < cameras; ++k) {
        const Recording r = readRecording(file(k), true);
        ASSERT_EQ(r.captures.size(), static_cast<size_t>(frames)) << file(k);
        const std::set<int> missing = expectedMissingColor(k);
        for (int n = 0; n < frames; ++n) {
            const Capture& c = r.captures[n];
            SCOPED_TRACE("camera " + std::to_string(k) + " capture " + std::to_string(n));
            // Presence is asserted for both images before their sizes are looked at.
            ASSERT_TRUE(c.hasDepth);
            ASSERT_TRUE(c.hasIr);
            EXPECT_EQ(c.depth.size(), 640u * 576u);
            EXPECT_EQ(c.ir.size(), 640u * 576u);
            // 30 fps from the master's first depth image, each subordinate 160 us later.
            const uint64_t expected = start + static_cast<uint64_t>(std::llround(n * 1e6 / 30)) + 160u * k;
            // Capture 1 of camera 2 is expected at start + 33333 + 320 us. Rounding is done from n
            // each time, so the error does not add up over the frames: capture 2 gets 66667, not
            // 66666.
            EXPECT_EQ(c.depthUsec, expected);
            EXPECT_EQ(c.hasColor, !missing.count(n));
            if (c.hasColor) {
                // Signed arithmetic, because colour may come before or after depth; unsigned
                // subtraction would wrap in one of the two cases.
                EXPECT_LE(std::abs(static_cast<int64_t>(c.colorUsec) - static_cast<int64_t>(c.depthUsec)), 20);
                EXPECT_EQ(c.colorWidth, 1280);
                EXPECT_EQ(c.colorHeight, 720);
                EXPECT_EQ(c.bgra.size(), 1280u * 720u * 4u) << "the JPEG decodes";
            }
        }
        // The manifest says the same.
        std::set<int> listed;
        // Collected into a set, so the order in the manifest does not matter.
        for (const auto& n : (*manifest_)["cameras"][k]["missingColorFrames"])
            listed.insert(n.get<int>());
        EXPECT_EQ(listed, missing);
    }
}

TEST_F(GeneratedRecordings, EachCameraHasItsOwnCalibrationOfTheDevicesKind)
{
    // Collects one colour focal length per camera; equal values would collapse and fail the count
    // at the end.
    std::set<float> focalLengths;
    for (int k = 0; k < cameras; ++k) {
        const Recording r = readRecording(file(k), false);
        ASSERT_TRUE(r.opened);
        std::string error;
        const auto data = k4a::CalibrationJson::parseData(r.calibrationJson, &error);
        // A failed parse stops the test with the parser's message before data is dereferenced.
        ASSERT_TRUE(data) << error;
        EXPECT_EQ(data->serialId, (*config_)["camera"][k]["serial"].get<std::string>());
        const k4a_camera_calibration_t& depth = r.calibration.depth_camera_calibration;
        const k4a_camera_calibration_t& color = r.calibration.color_camera_calibration;
        EXPECT_EQ(depth.resolution_width, 640);
        EXPECT_EQ(depth.resolution_height, 576);
        EXPECT_EQ(color.resolution_width, 1280);
        EXPECT_EQ(color.resolution_height, 720);
        // A real device's depth camera: fx about 504 px in NFOV unbinned, the principal point
        // some 60 px below the image centre.
        EXPECT_NEAR(depth.intrinsics.fx, 504.6, 4);
        // 288 is half the image height of 576, so cy is expected near 348.
        EXPECT_NEAR(depth.intrinsics.cy - 288, 60, 6);
        focalLengths.insert(color.intrinsics.fx);
        // Depth -> colour: about 6 degrees of tilt and 32 mm of baseline.
        const k4a_extrinsics_t& e = r.calibration.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
        // The trace of a rotation matrix is 1 + 2 cos(angle), which gives the tilt whatever its
        // axis. At 6 degrees it is about 2.989.
        const double trace = e.rotation[0] + e.rotation[4] + e.rotation[8];
        // The clamp keeps rounding from pushing the cosine just past 1, where acos would return
        // NaN.
        const double angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
        EXPECT_NEAR(angle, 6.0, 0.5);
        // Translation is in millimetres; its length is checked, not its direction.
        EXPECT_NEAR(std::hypot(e.translation[0], e.translation[1], e.translation[2]), 32.4, 1.5);
    }
    EXPECT_EQ(focalLengths.size(), static_cast<size_t>(cameras)) << "intrinsics differ a little per camera";
}

TEST_F(GeneratedRecordings, IndependentReadersAcceptTheFiles)
{
    const std::string path = file(2).string(); // the one with a colour frame missing mid-file
    // Each tool is optional and checked on its own, so the test uses whichever readers are
    // installed.
    if (haveTool("mkvinfo")) {
        const CommandResult r = run("mkvinfo -v '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        // The exit status is not relied on alone: the printed text and the error stream must be
        // free of complaints too.
        EXPECT_EQ(r.out.find("Error"), std::string::npos);
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    if (haveTool("mkvmerge")) {
        const CommandResult r = run("mkvmerge -J '" + path + "'");
        // With exceptions turned off, unparsable output gives a discarded value, which is no
        // object, so the assertion can show the raw text.
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_TRUE(j["errors"].empty()) << j["errors"];
        EXPECT_TRUE(j["warnings"].empty()) << j["warnings"];
        EXPECT_TRUE(j["container"]["supported"].get<bool>());
        std::vector<std::string> names;
        for (const auto& t : j["tracks"])
            names.push_back(t["properties"]["track_name"]);
        // A vector comparison, so the order of the tracks counts as well as their names.
        EXPECT_EQ(names, (std::vector<std::string>{"COLOR", "DEPTH", "IR"}));
    }
    if (haveTool("ffprobe")) {
        const CommandResult r = run(
            "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 '" +
            path + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.err.empty()) << r.err;
        // One line per video stream in file order: colour as 4:2:2 JPEG, then depth and infrared
        // as raw 16-bit big-endian grey.
        EXPECT_EQ(r.out, "mjpeg,1280,720,yuvj422p\nrawvideo,640,576,gray16be\nrawvideo,640,576,gray16be\n");
    }
    // Skips only when none of the readers was found; with at least one installed, its checks
    // decide the result.
    if (!haveTool("mkvinfo") && !haveTool("mkvmerge") && !haveTool("ffprobe"))
        GTEST_SKIP() << "no independent Matroska reader installed";
}

} // namespace
