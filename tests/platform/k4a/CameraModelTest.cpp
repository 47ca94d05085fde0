// The camera model and the calibration calls: round trips over whole images, the valid flag,
// the metric radius rule, and the extrinsics between the two cameras.
#include <cmath>

#include "platform/k4a/CameraModel.h"
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// One run of the round trip. step is the pixel stride in both directions: 4 on the 640x576 depth
// image visits 160 * 144 = 23040 pixels at each of the four depths.
struct RoundTrip {
    k4a_calibration_type_t camera;
    k4a_color_resolution_t colorResolution;
    int step;
};

class CameraRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Pixel -> 3D at a depth -> pixel, in the same camera and through the other camera and back.
TEST_P(CameraRoundTrip, PixelTo3DAndBackOverTheWholeImage)
{
    const RoundTrip p = GetParam();
    const k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, p.colorResolution);
    const k4a_camera_calibration_t& camera =
        p.camera == K4A_CALIBRATION_TYPE_DEPTH ? c.depth_camera_calibration : c.color_camera_calibration;
    const k4a_calibration_type_t other =
        p.camera == K4A_CALIBRATION_TYPE_DEPTH ? K4A_CALIBRATION_TYPE_COLOR : K4A_CALIBRATION_TYPE_DEPTH;
    int validCount = 0, total = 0;
    double worstPixel = 0, worstMm = 0;
    for (float depth : {500.0f, 1000.0f, 2500.0f, 3860.0f})
        for (int v = 0; v < camera.resolution_height; v += p.step)
            for (int u = 0; u < camera.resolution_width; u += p.step) {
                ++total;
                const k4a_float2_t pixel{{float(u), float(v)}};
                k4a_float3_t point{}, inOther{};
                int valid = -1;
                ASSERT_EQ(k4a_calibration_2d_to_3d(&c, &pixel, depth, p.camera, p.camera, &point, &valid),
                          K4A_RESULT_SUCCEEDED);
                // Pixels outside the lens area have no 3D point and are passed over. They still
                // count in total, so the last check fails if too many are rejected and the loop
                // has proved little.
                if (!valid)
                    continue;
                ++validCount;
                // The depth given is the z coordinate, not the distance along the ray.
                EXPECT_NEAR(point.xyz.z, depth, 1e-3);
                k4a_float2_t back{};
                ASSERT_EQ(k4a_calibration_3d_to_2d(&c, &point, p.camera, p.camera, &back, &valid),
                          K4A_RESULT_SUCCEEDED);
                // A point that came from a valid pixel has to be valid on the way back too.
                ASSERT_TRUE(valid) << u << "," << v;
                worstPixel = std::max({worstPixel, std::abs(double(back.xy.x) - u), std::abs(double(back.xy.y) - v)});
                // Into the other camera's frame and back: the same point.
                ASSERT_EQ(k4a_calibration_3d_to_3d(&c, &point, p.camera, other, &inOther), K4A_RESULT_SUCCEEDED);
                k4a_float3_t again{};
                ASSERT_EQ(k4a_calibration_3d_to_3d(&c, &inOther, other, p.camera, &again), K4A_RESULT_SUCCEEDED);
                for (int i = 0; i < 3; ++i)
                    worstMm = std::max(worstMm, std::abs(double(again.v[i]) - point.v[i]));
                // Going straight from the pixel into the other camera's frame must agree with the
                // two separate steps above.
                k4a_float3_t direct{};
                ASSERT_EQ(k4a_calibration_2d_to_3d(&c, &pixel, depth, p.camera, other, &direct, &valid),
                          K4A_RESULT_SUCCEEDED);
                for (int i = 0; i < 3; ++i)
                    worstMm = std::max(worstMm, std::abs(double(direct.v[i]) - inOther.v[i]));
            }
    EXPECT_LT(worstPixel, 1e-3);
    EXPECT_LT(worstMm, 1e-3 * 4); // float coordinates near 4 m carry 0.25 um steps; 1e-3 mm per axis
    // The lens area covers nearly the whole image.
    EXPECT_GT(validCount, total * 8 / 10);
}

// Larger images get a larger step, which keeps the number of pixels per run moderate.
INSTANTIATE_TEST_SUITE_P(Cameras, CameraRoundTrip,
                         ::testing::Values(RoundTrip{K4A_CALIBRATION_TYPE_DEPTH, K4A_COLOR_RESOLUTION_720P, 4},
                                           RoundTrip{K4A_CALIBRATION_TYPE_COLOR, K4A_COLOR_RESOLUTION_720P, 8},
                                           RoundTrip{K4A_CALIBRATION_TYPE_COLOR, K4A_COLOR_RESOLUTION_1536P, 12}),
                         [](const auto& info) {
                             // Test names must be unique within the suite. Depth and the first
                             // colour run share 720P, so the camera has to be part of the name.
                             return std::string(info.param.camera == K4A_CALIBRATION_TYPE_DEPTH ? "Depth" : "Color") +
                                    k4a::RecordingModes::colorResolutionName(info.param.colorResolution);
                         });

// All distortion terms are zero here, so a point projects to 320 + 500 * x / z and the limits can
// be worked out by hand.
TEST(CameraModel, ValidFlagAndMetricRadius)
{
    k4a_intrinsics_t k{};
    k.fx = k.fy = 500;
    k.cx = 320;
    k.cy = 288;
    // The radius limits x / z, y / z together: with 1.0, the point 90/100 = 0.9 lies inside and
    // 110/100 = 1.1 outside.
    k.metric_radius = 1.0f;
    const k4a::CameraModel model(k);
    double u, v, x, y;
    const double behind[3] = {0, 0, -100}, inside[3] = {90, 0, 100}, outside[3] = {110, 0, 100};
    // A point with negative z is rejected, even though its x and y lie on the axis.
    EXPECT_FALSE(model.project(behind, &u, &v));
    EXPECT_TRUE(model.project(inside, &u, &v));
    EXPECT_NEAR(u, 320 + 500 * 0.9, 1e-9);
    EXPECT_FALSE(model.project(outside, &u, &v));
    // The same limit seen from the image: column 770 is 0.9 from the centre and accepted, column
    // 870 is 1.1 and refused.
    EXPECT_TRUE(model.unproject(320 + 500 * 0.9, 288, &x, &y));
    EXPECT_FALSE(model.unproject(320 + 500 * 1.1, 288, &x, &y));
    // Not estimated (0): 1.7.
    k.metric_radius = 0;
    EXPECT_DOUBLE_EQ(k4a::CameraModel(k).metricRadius(), 1.7);
    // A tiny positive radius counts as not estimated as well; taken literally it would reject
    // nearly the whole image.
    k.metric_radius = 0.0001f;
    EXPECT_DOUBLE_EQ(k4a::CameraModel(k).metricRadius(), 1.7);
}

// The distortion terms move the pixel the way the formulas say (checked against a hand sum).
TEST(CameraModel, DistortionFollowsTheFormula)
{
    k4a_intrinsics_t k{};
    // The two focal lengths differ, so exchanged axes would show in the result.
    k.fx = 600;
    k.fy = 610;
    k.cx = 640;
    k.cy = 360;
    // The remaining radial terms stay zero, which leaves 1 + k4 * r2 as the whole denominator in
    // the sum below.
    k.k1 = 0.1f;
    k.k2 = -0.05f;
    k.k4 = 0.02f;
    k.p1 = 0.001f;
    k.p2 = -0.002f;
    k.metric_radius = 1.7f;
    const k4a::CameraModel model(k);
    const double x = 0.3, y = -0.2, r2 = x * x + y * y;
    // The coefficients are widened from the stored floats, not retyped as doubles: 0.1f is about
    // 1.5e-9 away from 0.1, enough to break a 1e-9 tolerance once multiplied by the focal length.
    // Here r2 is 0.13 and d about 1.0095.
    const double d = (1 + double(k.k1) * r2 + double(k.k2) * r2 * r2) / (1 + double(k.k4) * r2);
    const double xd = x * d + 2 * double(k.p1) * x * y + double(k.p2) * (r2 + 2 * x * x);
    const double yd = y * d + double(k.p1) * (r2 + 2 * y * y) + 2 * double(k.p2) * x * y;
    double u, v;
    ASSERT_TRUE(model.normalizedToPixel(x, y, &u, &v));
    EXPECT_NEAR(u, 600 * xd + 640, 1e-9);
    EXPECT_NEAR(v, 610 * yd + 360, 1e-9);
    double bx, by;
    // Runs the model backwards from the distorted pixel, which must return the starting x and y.
    ASSERT_TRUE(model.unproject(u, v, &bx, &by));
    EXPECT_NEAR(bx, x, 1e-9);
    EXPECT_NEAR(by, y, 1e-9);
}

TEST(CalibrationCalls, RejectBadArguments)
{
    const k4a_calibration_t c = fixtureCalibration();
    const k4a_float2_t pixel{{320, 288}};
    k4a_float3_t point{};
    // Starts as neither 0 nor 1, so the check for 0 after the first call shows that a failing call
    // still writes the flag.
    int valid = 7;
    EXPECT_EQ(k4a_calibration_2d_to_3d(nullptr, &pixel, 1, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH,
                                       &point, &valid),
              K4A_RESULT_FAILED);
    EXPECT_EQ(valid, 0);
    // 5 names neither the depth nor the colour camera.
    EXPECT_EQ(k4a_calibration_2d_to_3d(&c, &pixel, 1, static_cast<k4a_calibration_type_t>(5),
                                       K4A_CALIBRATION_TYPE_DEPTH, &point, &valid),
              K4A_RESULT_FAILED);
    // A depth that is not a number fails the call itself, unlike the pixel outside the lens below,
    // which only clears the flag.
    EXPECT_EQ(k4a_calibration_2d_to_3d(&c, &pixel, NAN, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH, &point,
                                       &valid),
              K4A_RESULT_FAILED);
    // Far outside the lens: the call succeeds, the point is not valid.
    const k4a_float2_t far{{-5000, -5000}};
    EXPECT_EQ(k4a_calibration_2d_to_3d(&c, &far, 1000, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH, &point,
                                       &valid),
              K4A_RESULT_SUCCEEDED);
    EXPECT_EQ(valid, 0);
}

// The principal ray of the depth camera lands near the colour image's centre, shifted by the
// 32 mm baseline: a check that the direction of the extrinsics is right.
TEST(CalibrationCalls, DepthToColourUsesTheBaseline)
{
    const k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P);
    // With x and y zero, only the third column of the rotation contributes. The matrix is stored
    // row by row, so that column is R[2], R[5] and R[8].
    const k4a_float3_t ahead{{0, 0, 1000}};
    k4a_float3_t inColor{};
    ASSERT_EQ(k4a_calibration_3d_to_3d(&c, &ahead, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR, &inColor),
              K4A_RESULT_SUCCEEDED);
    // The first index is the source camera and the second the target, so this is depth to colour.
    const float* R = c.extrinsics[0][1].rotation;
    const float* t = c.extrinsics[0][1].translation;
    EXPECT_NEAR(inColor.xyz.x, R[2] * 1000 + t[0], 1e-3);
    EXPECT_NEAR(inColor.xyz.y, R[5] * 1000 + t[1], 1e-3);
    EXPECT_NEAR(inColor.xyz.z, R[8] * 1000 + t[2], 1e-3);
    // A transform applied the wrong way round would put x near +32, far outside the 1 mm band.
    EXPECT_NEAR(inColor.xyz.x, -32.5, 1.0); // -32.1 mm baseline, tiny rotation
}

} // namespace

// The whole-image solve that ray tables use gives the per-pixel call's answer: the same
// valid pixels and the same rays, in every depth mode, with a small lens radius and for a
// colour camera.
TEST(CameraModel, GridSolveEqualsThePerPixelCall)
{
    struct Case {
        const char* name;
        k4a_depth_mode_t depth;
        k4a_calibration_type_t camera;
        float radius; // 0: the calibration's
    };
    for (const Case c : {Case{"NFOV unbinned", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_CALIBRATION_TYPE_DEPTH, 0},
                         Case{"WFOV unbinned", K4A_DEPTH_MODE_WFOV_UNBINNED, K4A_CALIBRATION_TYPE_DEPTH, 0},
                         Case{"WFOV binned", K4A_DEPTH_MODE_WFOV_2X2BINNED, K4A_CALIBRATION_TYPE_DEPTH, 0},
                         Case{"small radius", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_CALIBRATION_TYPE_DEPTH, 0.6f},
                         Case{"colour 720p", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_CALIBRATION_TYPE_COLOR, 0}}) {
        k4a_calibration_t calibration = fixtureCalibration(c.depth, K4A_COLOR_RESOLUTION_720P);
        k4a_camera_calibration_t& camera = c.camera == K4A_CALIBRATION_TYPE_COLOR
                                               ? calibration.color_camera_calibration
                                               : calibration.depth_camera_calibration;
        // Changed in the calibration itself before either path runs, so the grid and the per-pixel
        // call work with the same limit.
        if (c.radius > 0)
            camera.intrinsics.metric_radius = c.radius;
        const int w = camera.resolution_width, h = camera.resolution_height;
        // Two floats per pixel, the ray's x and y, stored row by row.
        std::vector<float> grid(size_t(w) * h * 2);
        k4a::CameraModel(camera.intrinsics).unprojectGrid(w, h, grid.data());
        size_t valid = 0, mismatches = 0;
        double worst = 0;
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                const k4a_float2_t pixel{{float(u), float(v)}};
                k4a_float3_t ray{};
                int ok = 0;
                // At depth 1 the point's x and y are the ray's own values, which makes them
                // directly comparable with the grid.
                k4a_calibration_2d_to_3d(&calibration, &pixel, 1.0f, c.camera, c.camera, &ray, &ok);
                const float* g = &grid[(size_t(v) * w + u) * 2];
                // The grid marks a pixel without a ray by NaN in both floats. It is a mismatch if
                // that disagrees with the call's flag, or if only one of the two is NaN.
                if (bool(ok) != !std::isnan(g[0]) || std::isnan(g[0]) != std::isnan(g[1])) {
                    ++mismatches;
                    continue;
                }
                if (!ok)
                    continue;
                ++valid;
                worst = std::max({worst, std::abs(double(g[0]) - ray.xyz.x), std::abs(double(g[1]) - ray.xyz.y)});
            }
        EXPECT_EQ(mismatches, 0u) << c.name;
        // Keeps two paths that both reject nearly everything from passing as equal.
        EXPECT_GT(valid, size_t(w) * h / 2) << c.name;
        EXPECT_LT(worst, 1e-6) << c.name;
        // Shows that the smaller radius took effect: of the 368640 depth pixels, fewer than 331776
        // may remain valid.
        if (c.radius > 0) {
            EXPECT_LT(valid, size_t(w) * h * 9 / 10) << c.name;
        }
    }
}
