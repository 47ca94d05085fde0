// Calibration JSON: the mode geometry, errors of broken JSON, and serialise/parse round trips.
#include <nlohmann/json.hpp>

#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// The JSON holds the centre and focal lengths relative to the image size. A mode turns them into
// pixels by multiplying with the size of its uncropped image, subtracting the crop offset and then
// half a pixel, which puts 0 at the middle of the first pixel instead of its edge.
TEST(CalibrationJson, ModeGeometryScalesCropsAndShiftsHalfAPixel)
{
    std::string error;
    const auto data = k4a::CalibrationJson::parseData(fixtureCalibrationJson(), &error);
    ASSERT_TRUE(data) << error;
    const float* d = data->depth.parameters;
    const float* c = data->color.parameters;
    // dBase is the side of the square depth image before cropping; the colour image has separate
    // base sizes for width and height. With NFOV unbinned, a relative centre x of 0.5 would give
    // 0.5 * 1024 - 192 - 0.5 = 319.5. Binning halves all three depth numbers, to 512, 96 and 90.
    struct Case {
        k4a_depth_mode_t depth;
        k4a_color_resolution_t color;
        int dw, dh;
        double dBase, dOx, dOy;
        int cw, ch;
        double cBaseW, cBaseH, cOy;
    } cases[] = {
        {K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P, 640, 576, 1024, 192, 180, 1280, 720, 1280, 960, 120},
        {K4A_DEPTH_MODE_NFOV_2X2BINNED, K4A_COLOR_RESOLUTION_1080P, 320, 288, 512, 96, 90, 1920, 1080, 1920, 1440, 180},
        {K4A_DEPTH_MODE_WFOV_UNBINNED, K4A_COLOR_RESOLUTION_1440P, 1024, 1024, 1024, 0, 0, 2560, 1440, 2560, 1920, 240},
        {K4A_DEPTH_MODE_WFOV_2X2BINNED, K4A_COLOR_RESOLUTION_1536P, 512, 512, 512, 0, 0, 2048, 1536, 2048, 1536, 0},
        {K4A_DEPTH_MODE_PASSIVE_IR, K4A_COLOR_RESOLUTION_2160P, 1024, 1024, 1024, 0, 0, 3840, 2160, 3840, 2880, 360},
        {K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_3072P, 640, 576, 1024, 192, 180, 4096, 3072, 4096, 3072, 0},
    };
    for (const Case& t : cases) {
        const k4a_calibration_t k = k4a::CalibrationJson::toCalibration(*data, t.depth, t.color);
        const auto& di = k.depth_camera_calibration.intrinsics;
        const auto& ci = k.color_camera_calibration.intrinsics;
        EXPECT_EQ(k.depth_camera_calibration.resolution_width, t.dw);
        EXPECT_EQ(k.depth_camera_calibration.resolution_height, t.dh);
        EXPECT_NEAR(di.cx, d[0] * t.dBase - t.dOx - 0.5, 1e-3);
        EXPECT_NEAR(di.cy, d[1] * t.dBase - t.dOy - 0.5, 1e-3);
        // Focal lengths are only scaled; cropping and the half-pixel shift move the centre alone.
        EXPECT_NEAR(di.fx, d[2] * t.dBase, 1e-3);
        EXPECT_NEAR(di.fy, d[3] * t.dBase, 1e-3);
        EXPECT_EQ(k.color_camera_calibration.resolution_width, t.cw);
        EXPECT_EQ(k.color_camera_calibration.resolution_height, t.ch);
        EXPECT_NEAR(ci.cx, c[0] * t.cBaseW - 0.5, 1e-3);
        // Colour is cropped in height only. 720P is cut from 1280x960, which takes (960 - 720) / 2
        // = 120 rows off the top, while 1536P and 3072P keep the full height and have offset 0.
        EXPECT_NEAR(ci.cy, c[1] * t.cBaseH - t.cOy - 0.5, 1e-3);
        EXPECT_NEAR(ci.fx, c[2] * t.cBaseW, 1e-3);
        EXPECT_NEAR(ci.fy, c[3] * t.cBaseH, 1e-3);
    }
}

TEST(CalibrationJson, CamerasAreFoundByLocationNotIndex)
{
    nlohmann::json j = nlohmann::json::parse(fixtureCalibrationJson());
    auto& cameras = j["CalibrationInformation"]["Cameras"];
    std::swap(cameras[0], cameras[1]);
    std::string error;
    auto swapped =
        k4a::CalibrationJson::parse(j.dump(), K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P, &error);
    ASSERT_TRUE(swapped) << error;
    const k4a_calibration_t original = fixtureCalibration();
    // Compares all bytes of the two structs, so members that a mode does not use must come out
    // equal as well.
    EXPECT_EQ(std::memcmp(&*swapped, &original, sizeof original), 0);
}

TEST(CalibrationJson, BrokenJsonGivesAReason)
{
    const std::string good = fixtureCalibrationJson();
    // Parses the good text afresh on each call, so one case's damage cannot reach the next. The
    // change is handed the CalibrationInformation object, not the document root.
    auto edit = [&](auto change) {
        nlohmann::json j = nlohmann::json::parse(good);
        change(j["CalibrationInformation"]);
        return j.dump();
    };
    // reason is only a part of the expected message, which leaves the wording around it free. A
    // missing parameter and one of the wrong type share the same reason.
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "not valid JSON"},
        {good.substr(0, good.size() / 2), "not valid JSON"},
        {"[1,2,3]", "no CalibrationInformation"},
        {edit([](auto& i) { i.erase("Cameras"); }), "no Cameras"},
        {edit([](auto& i) { i["Cameras"].erase(1); }), "no CALIBRATION_CameraLocationPV0"},
        {edit([](auto& i) { i["Cameras"][0]["Intrinsics"]["ModelParameters"].erase(3); }), "14 finite numbers"},
        {edit([](auto& i) { i["Cameras"][0]["Intrinsics"]["ModelParameters"][0] = "x"; }), "14 finite numbers"},
        {edit([](auto& i) { i["Cameras"][1]["Intrinsics"]["ModelType"] = "CALIBRATION_LensDistortionModelTheta"; }),
         "not Brown-Conrady"},
        {edit([](auto& i) { i["Cameras"][1]["Rt"].erase("Translation"); }), "Rt.Translation"},
        {edit([](auto& i) { i["Cameras"][0]["SensorWidth"] = -4; }), "sensor size"},
    };
    for (const Case& c : cases) {
        // A new string for each case, so a message left by the previous one cannot satisfy the
        // search.
        std::string error;
        EXPECT_FALSE(
            k4a::CalibrationJson::parse(c.text, K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// What the dataset generator does: a calibration of its own, written as JSON, read back for
// the recording's modes.
TEST(CalibrationJson, SerialisedCalibrationParsesBackToTheSameValues)
{
    // 720P is cropped from a taller image and 1536P is not, so writing has to undo the mode's
    // geometry both with and without an offset.
    for (auto color : {K4A_COLOR_RESOLUTION_720P, K4A_COLOR_RESOLUTION_1536P}) {
        const k4a_calibration_t original = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, color);
        const std::string text = k4a::CalibrationJson::serialize(original, "000999");
        std::string error;
        // The text must be read for the same modes the calibration was made for; other modes would
        // give other pixel values.
        const auto back = k4a::CalibrationJson::parse(text, K4A_DEPTH_MODE_NFOV_UNBINNED, color, &error);
        ASSERT_TRUE(back) << error;
        // Walks the intrinsics as a plain run of floats, which holds as long as the struct has
        // only float members. The tolerance allows for scaling to relative values, printing and
        // scaling back.
        const auto* a = reinterpret_cast<const float*>(&original.color_camera_calibration.intrinsics);
        const auto* b = reinterpret_cast<const float*>(&back->color_camera_calibration.intrinsics);
        for (size_t i = 0; i < sizeof(k4a_intrinsics_t) / sizeof(float); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4) << i;
        a = reinterpret_cast<const float*>(&original.depth_camera_calibration.intrinsics);
        b = reinterpret_cast<const float*>(&back->depth_camera_calibration.intrinsics);
        for (size_t i = 0; i < sizeof(k4a_intrinsics_t) / sizeof(float); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4) << i;
        // Covers the four pairs of source and target camera, so both directions between depth and
        // colour are compared.
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(original.extrinsics[s][t].translation[i], back->extrinsics[s][t].translation[i], 1e-4);
        // parseData takes no modes and gives what the JSON itself stores: 4096 and 1024 are full
        // sensor sizes, not the 1280 or 2048 columns and 576 rows of the modes used above.
        const auto data = k4a::CalibrationJson::parseData(text, &error);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->serialId, "000999");
        EXPECT_EQ(data->color.sensorWidth, 4096);
        EXPECT_EQ(data->depth.sensorHeight, 1024);
    }
}

} // namespace
