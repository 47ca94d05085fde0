// Depth to point cloud and colour to depth: against the per-pixel calibration calls, a flat
// wall written to a file and read back, and a colour pattern that must land where the camera
// model says.
#include <cmath>
#include <cstring>

#include "platform/k4a/Transformation.h"

#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

constexpr int W = 640, H = 576;

struct Images {
    k4a_image_t depth = nullptr, xyz = nullptr, color = nullptr, target = nullptr;
    ~Images()
    {
        for (k4a_image_t i : {depth, xyz, color, target})
            k4a_image_release(i);
    }
};

k4a_image_t makeDepth(const std::vector<uint16_t>& values)
{
    k4a_image_t image = nullptr;
    EXPECT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, W, H, W * 2, &image), K4A_RESULT_SUCCEEDED);
    std::memcpy(k4a_image_get_buffer(image), values.data(), values.size() * 2);
    return image;
}

// Depth of the plane n . p = d along each pixel's ray, from the per-pixel calibration call.
std::vector<uint16_t> planeDepth(const k4a_calibration_t& c, const double n[3], double d)
{
    std::vector<uint16_t> depth(size_t(W) * H, 0);
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            const k4a_float2_t pixel{{float(u), float(v)}};
            k4a_float3_t ray{};
            int valid = 0;
            k4a_calibration_2d_to_3d(&c, &pixel, 1.0f, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH, &ray,
                                     &valid);
            if (!valid)
                continue;
            const double z = d / (n[0] * ray.xyz.x + n[1] * ray.xyz.y + n[2]);
            if (z > 0 && z < 65535)
                depth[size_t(v) * W + u] = uint16_t(std::lround(z));
        }
    return depth;
}

// With the real lens radius and with a small one, so that some pixels lie outside the lens.
class PointCloud : public ::testing::TestWithParam<float> {};

TEST_P(PointCloud, EqualsThePerPixelCalibrationCall)
{
    k4a_calibration_t c = fixtureCalibration();
    c.depth_camera_calibration.intrinsics.metric_radius = GetParam();
    k4a_transformation_t t = k4a_transformation_create(&c);
    ASSERT_NE(t, nullptr);
    Images im;
    std::vector<uint16_t> values(size_t(W) * H);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 97 == 0 ? 0 : uint16_t(400 + (i * 7) % 3500);
    im.depth = makeDepth(values);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, W, H, W * 6, &im.xyz), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_transformation_depth_image_to_point_cloud(t, im.depth, K4A_CALIBRATION_TYPE_DEPTH, im.xyz),
              K4A_RESULT_SUCCEEDED);
    const auto* xyz = reinterpret_cast<const int16_t*>(k4a_image_get_buffer(im.xyz));
    int zeros = 0, invalid = 0;
    for (int v = 0; v < H; v += 3)
        for (int u = 0; u < W; u += 3) {
            const size_t i = size_t(v) * W + u;
            const k4a_float2_t pixel{{float(u), float(v)}};
            k4a_float3_t p{};
            int valid = 0;
            k4a_calibration_2d_to_3d(&c, &pixel, values[i], K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH, &p,
                                     &valid);
            if (values[i] == 0 || !valid) {
                invalid += !valid;
                zeros += values[i] == 0;
                EXPECT_EQ(xyz[i * 3], 0);
                EXPECT_EQ(xyz[i * 3 + 1], 0);
                EXPECT_EQ(xyz[i * 3 + 2], 0);
                continue;
            }
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(xyz[i * 3 + k], p.v[k], 0.5 + 1e-3) << u << "," << v;
        }
    EXPECT_GT(zeros, 0);
    if (GetParam() < 1) {
        EXPECT_GT(invalid, 1000);
    }
    k4a_transformation_destroy(t);
}

INSTANTIATE_TEST_SUITE_P(MetricRadius, PointCloud, ::testing::Values(1.74f, 0.6f),
                         [](const auto& info) { return info.param < 1 ? std::string("Small") : std::string("Real"); });

TEST(Transformation, RejectsImagesOfTheWrongKind)
{
    const k4a_calibration_t c = fixtureCalibration();
    k4a_transformation_t t = k4a_transformation_create(&c);
    k4a_image_t small = nullptr, xyz = nullptr, bgra = nullptr, depth = nullptr, nv12 = nullptr;
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, 320, 288, 640, &small), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, W, H, W * 6, &xyz), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &bgra), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, W, H, W * 2, &depth), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_NV12, 1280, 720, 1280, &nv12), K4A_RESULT_SUCCEEDED);
    StderrCapture errors;
    EXPECT_EQ(k4a_transformation_depth_image_to_point_cloud(t, small, K4A_CALIBRATION_TYPE_DEPTH, xyz),
              K4A_RESULT_FAILED);
    EXPECT_EQ(k4a_transformation_depth_image_to_point_cloud(t, depth, K4A_CALIBRATION_TYPE_DEPTH, bgra),
              K4A_RESULT_FAILED);
    EXPECT_EQ(k4a_transformation_color_image_to_depth_camera(t, depth, nv12, bgra), K4A_RESULT_FAILED);
    EXPECT_EQ(k4a_transformation_color_image_to_depth_camera(nullptr, depth, nv12, bgra), K4A_RESULT_FAILED);
    const std::string text = errors.text();
    EXPECT_NE(text.find("320 x 288"), std::string::npos) << text;
    EXPECT_NE(text.find("BGRA32"), std::string::npos) << text;
    for (k4a_image_t i : {small, xyz, bgra, depth, nv12})
        k4a_image_release(i);
    k4a_transformation_destroy(t);
}

// The shared ray table is the one the transformation works with, not a copy, and it stays
// usable after the transformation is gone (clouds keep it while streams close).
TEST(Transformation, SharedRayTableIsTheTransformationsOwnAndOutlivesIt)
{
    const k4a_calibration_t c = fixtureCalibration();
    k4a_transformation_t t = k4a_transformation_create(&c);
    ASSERT_NE(t, nullptr);
    size_t pixels = 0;
    const float* table = k4a_transformation_get_ray_table(t, K4A_CALIBRATION_TYPE_DEPTH, &pixels);
    const auto shared = k4a_transformation_share_ray_table(t, K4A_CALIBRATION_TYPE_DEPTH);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->data(), table);
    EXPECT_EQ(shared->size(), pixels * 2);
    EXPECT_EQ(pixels, size_t(W) * H);
    const std::vector<float> copy(*shared);
    k4a_transformation_destroy(t);
    // NaN entries (outside the lens) compare unequal to themselves: compare the bytes.
    EXPECT_EQ(std::memcmp(shared->data(), copy.data(), copy.size() * sizeof(float)), 0);
    EXPECT_EQ(k4a_transformation_share_ray_table(nullptr, K4A_CALIBRATION_TYPE_DEPTH), nullptr);
}

// A tilted wall, written into a recording and read back, comes out as points on that wall.
TEST(Transformation, FlatWallFromAFileLiesOnTheWall)
{
    const k4a_calibration_t c = fixtureCalibration();
    const double len = std::sqrt(0.2 * 0.2 + 0.1 * 0.1 + 1.0);
    const double n[3] = {0.2 / len, -0.1 / len, 1.0 / len}, d = 1500.0;
    const std::vector<uint16_t> wall = planeDepth(c, n, d);
    TempDir dir;
    const std::string path = dir.file("wall.mkv");
    {
        k4a_record_configuration_t config = smallConfig();
        config.color_track_enabled = config.ir_track_enabled = false;
        k4a::RecordingWriter writer;
        ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson())) << writer.error();
        k4a::RecordingCapture capture;
        capture.depth = wall;
        capture.depthDeviceTimestampUsec = 260000;
        ASSERT_TRUE(writer.addCapture(capture)) << writer.error();
        ASSERT_TRUE(writer.close());
    }
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    k4a_calibration_t fromFile{};
    ASSERT_EQ(k4a_playback_get_calibration(playback, &fromFile), K4A_RESULT_SUCCEEDED);
    k4a_transformation_t t = k4a_transformation_create(&fromFile);
    k4a_capture_t capture = nullptr;
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    Images im;
    im.depth = k4a_capture_get_depth_image(capture);
    ASSERT_NE(im.depth, nullptr);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, W, H, W * 6, &im.xyz), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_transformation_depth_image_to_point_cloud(t, im.depth, K4A_CALIBRATION_TYPE_DEPTH, im.xyz),
              K4A_RESULT_SUCCEEDED);
    const auto* xyz = reinterpret_cast<const int16_t*>(k4a_image_get_buffer(im.xyz));
    int points = 0;
    double worst = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        if (xyz[i * 3 + 2] == 0)
            continue;
        ++points;
        worst = std::max(worst, std::abs(n[0] * xyz[i * 3] + n[1] * xyz[i * 3 + 1] + n[2] * xyz[i * 3 + 2] - d));
    }
    EXPECT_GT(points, W * H * 8 / 10);
    EXPECT_LT(worst, 1.0);
    k4a_capture_release(capture);
    k4a_transformation_destroy(t);
    k4a_playback_close(playback);
}

// Colour cells of 16 x 16 pixels, each its own colour: every depth pixel whose point projects
// well inside a cell takes that cell's colour exactly.
TEST(Transformation, ColourPatternLandsOnTheExpectedDepthPixels)
{
    const k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P);
    k4a_transformation_t t = k4a_transformation_create(&c);
    const int CW = 1280, CH = 720, cell = 16;
    auto cellColor = [](int cx, int cy, uint8_t* out) {
        out[0] = uint8_t(cx * 3);
        out[1] = uint8_t(cy * 5);
        out[2] = uint8_t((cx * 7 + cy * 11) & 0xFF);
        out[3] = 255;
    };
    Images im;
    const double n[3] = {0, 0, 1};
    std::vector<uint16_t> depth = planeDepth(c, n, 1200.0);
    for (int v = 0; v < 40; ++v)
        for (int u = 0; u < W; ++u)
            depth[size_t(v) * W + u] = 0; // some pixels without a reading
    im.depth = makeDepth(depth);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, CW, CH, CW * 4, &im.color), K4A_RESULT_SUCCEEDED);
    uint8_t* colors = k4a_image_get_buffer(im.color);
    for (int y = 0; y < CH; ++y)
        for (int x = 0; x < CW; ++x)
            cellColor(x / cell, y / cell, colors + (size_t(y) * CW + x) * 4);
    ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &im.target), K4A_RESULT_SUCCEEDED);
    ASSERT_EQ(k4a_transformation_color_image_to_depth_camera(t, im.depth, im.color, im.target), K4A_RESULT_SUCCEEDED);
    const uint8_t* out = k4a_image_get_buffer(im.target);
    int checked = 0, outside = 0;
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            const size_t i = size_t(v) * W + u;
            const uint8_t* o = out + i * 4;
            if (depth[i] == 0) {
                EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << u << "," << v;
                continue;
            }
            const k4a_float2_t pixel{{float(u), float(v)}};
            k4a_float3_t p{};
            k4a_float2_t q{};
            int valid = 0;
            k4a_calibration_2d_to_3d(&c, &pixel, depth[i], K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH, &p,
                                     &valid);
            ASSERT_TRUE(valid);
            k4a_calibration_3d_to_2d(&c, &p, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR, &q, &valid);
            if (!valid || q.xy.x < -1 || q.xy.y < -1 || q.xy.x > CW || q.xy.y > CH) {
                if (!valid || q.xy.x < -1 || q.xy.y < -1 || q.xy.x > CW + 1 || q.xy.y > CH + 1) {
                    EXPECT_EQ(o[3], 0) << "outside the colour image: " << u << "," << v;
                    ++outside;
                }
                continue;
            }
            const double fx = q.xy.x - std::floor(q.xy.x / cell) * cell, fy = q.xy.y - std::floor(q.xy.y / cell) * cell;
            if (fx < 2 || fx > cell - 3 || fy < 2 || fy > cell - 3)
                continue; // bilinear mixes near borders
            uint8_t expected[4];
            cellColor(int(q.xy.x) / cell, int(q.xy.y) / cell, expected);
            ASSERT_EQ(std::memcmp(o, expected, 4), 0) << u << "," << v << " -> " << q.xy.x << "," << q.xy.y;
            ++checked;
        }
    EXPECT_GT(checked, W * H / 3);
    EXPECT_GT(outside, 0); // the depth camera sees past the 16:9 colour image at top and bottom
    k4a_transformation_destroy(t);
}

// A board 1 m away in front of a wall 3 m away: the colour lens, beside the depth lens, sees
// a strip of the wall beside the board's edge that the depth camera sees behind it. Where a
// wall pixel's point lands in the colour image within the board's image (found independently,
// from the board's own pixels projected through the calibration), the visible-only mapping
// leaves it without colour; the plain mapping gives it the board's. For both colour modes.
TEST(Transformation, ColourOfPointsHiddenFromTheColourCameraIsLeftOutOnRequest)
{
    for (k4a_color_resolution_t mode : {K4A_COLOR_RESOLUTION_720P, K4A_COLOR_RESOLUTION_1536P}) {
        const k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, mode);
        k4a_transformation_t t = k4a_transformation_create(&c);
        const int CW = c.color_camera_calibration.resolution_width, CH = c.color_camera_calibration.resolution_height;
        const int u0 = 300, u1 = 340, v0 = 240, v1 = 320; // the board's pixels
        std::vector<uint16_t> depth(size_t(W) * H, 3000);
        for (int v = v0; v < v1; ++v)
            for (int u = u0; u < u1; ++u)
                depth[size_t(v) * W + u] = 1000;
        Images im;
        im.depth = makeDepth(depth);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, CW, CH, CW * 4, &im.color), K4A_RESULT_SUCCEEDED);
        uint8_t* colors = k4a_image_get_buffer(im.color);
        for (size_t i = 0; i < size_t(CW) * CH; ++i) {
            colors[i * 4] = 90, colors[i * 4 + 1] = 140, colors[i * 4 + 2] = 200, colors[i * 4 + 3] = 255;
        }
        k4a_image_t plain = nullptr, visible = nullptr;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &plain), K4A_RESULT_SUCCEEDED);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &visible), K4A_RESULT_SUCCEEDED);
        ASSERT_EQ(k4a_transformation_color_image_to_depth_camera(t, im.depth, im.color, plain), K4A_RESULT_SUCCEEDED);
        ASSERT_EQ(k4a_transformation_color_image_to_depth_camera_visible(t, im.depth, im.color, visible),
                  K4A_RESULT_SUCCEEDED);
        auto project = [&](int u, int v) {
            const k4a_float2_t pixel{{float(u), float(v)}};
            k4a_float3_t p{};
            k4a_float2_t q{};
            int valid = 0;
            k4a_calibration_2d_to_3d(&c, &pixel, depth[size_t(v) * W + u], K4A_CALIBRATION_TYPE_DEPTH,
                                     K4A_CALIBRATION_TYPE_DEPTH, &p, &valid);
            k4a_calibration_3d_to_2d(&c, &p, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR, &q, &valid);
            return q.xy.x;
        };
        const uint8_t* a = k4a_image_get_buffer(plain);
        const uint8_t* b = k4a_image_get_buffer(visible);
        int hidden = 0, seen = 0;
        // Rows well inside the board's, where the board's image spans whole colour rows.
        for (int v = v0 + 5; v < v1 - 5; ++v) {
            const float boardLeft = project(u0, v), boardRight = project(u1 - 1, v);
            for (int u = 0; u < W; ++u) {
                const size_t i = size_t(v) * W + u;
                ASSERT_NE(a[i * 4 + 3], 0) << "the plain mapping colours every point: " << u << "," << v;
                const bool board = u >= u0 && u < u1;
                const float x = project(u, v);
                if (!board && x > boardLeft + 1 && x < boardRight - 1) {
                    EXPECT_EQ(b[i * 4] | b[i * 4 + 1] | b[i * 4 + 2] | b[i * 4 + 3], 0) << "hidden: " << u << "," << v;
                    ++hidden;
                } else if (board || x < boardLeft - 1 || x > boardRight + 1) {
                    EXPECT_EQ(std::memcmp(a + i * 4, b + i * 4, 4), 0) << "seen: " << u << "," << v;
                    ++seen;
                }
            }
        }
        // The baseline of about 32 mm hides some ten wall pixels per row at these depths.
        EXPECT_GT(hidden, 7 * (v1 - v0 - 10)) << mode;
        EXPECT_GT(seen, (W - 60) * (v1 - v0 - 10)) << mode;
        k4a_image_release(plain);
        k4a_image_release(visible);
        k4a_transformation_destroy(t);
    }
}

// The vectorised kernels and the plain loops give the same bytes, on a depth image with gaps,
// jumps and readings beyond the int16 range of the points, and on colour images at full and
// half scale and at 5/8.
TEST(Transformation, VectorKernelsGiveTheSameBytesAsThePlainLoops)
{
    if (!k4a::Transformation::vectorKernels())
        GTEST_SKIP() << "this processor has no AVX2";
    // Also with the colour camera's centre moved, so that points reach its last column and row.
    for (float shift : {0.0f, 600.0f}) {
        k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P);
        c.color_camera_calibration.intrinsics.cx += shift;
        c.color_camera_calibration.intrinsics.cy += shift / 2;
        k4a_transformation_t t = k4a_transformation_create(&c);
        std::vector<uint16_t> values(size_t(W) * H);
        uint32_t state = 12345;
        for (size_t i = 0; i < values.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const int x = int(i % W), y = int(i / W);
            values[i] = (state >> 28) == 0   ? 0
                        : (state >> 28) == 1 ? uint16_t(60000)
                                             : uint16_t(500 + (x * 5 + y * 3) % 3000);
            if (y >= 100 && y < 110 && x >= 40)
                values[i] = 0; // runs without depth
        }
        Images im;
        im.depth = makeDepth(values);
        auto run = [&](bool vector, int eighths, std::vector<uint8_t>* points, std::vector<uint8_t>* colors,
                       std::vector<float>* metres) {
            k4a::Transformation::setVectorKernels(vector);
            const int cw = (2048 * eighths + 7) / 8, ch = (1536 * eighths + 7) / 8;
            k4a_image_t color = nullptr, xyz = nullptr, target = nullptr;
            EXPECT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch, cw * 4, &color), K4A_RESULT_SUCCEEDED);
            uint8_t* bytes = k4a_image_get_buffer(color);
            for (size_t i = 0; i < size_t(cw) * ch * 4; ++i)
                bytes[i] = uint8_t((i * 2654435761u) >> 13);
            EXPECT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, W, H, W * 6, &xyz), K4A_RESULT_SUCCEEDED);
            EXPECT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &target), K4A_RESULT_SUCCEEDED);
            EXPECT_EQ(k4a_transformation_depth_image_to_point_cloud(t, im.depth, K4A_CALIBRATION_TYPE_DEPTH, xyz),
                      K4A_RESULT_SUCCEEDED);
            EXPECT_EQ(k4a_transformation_color_image_to_depth_camera(t, im.depth, color, target), K4A_RESULT_SUCCEEDED);
            metres->assign(size_t(W) * H * 4, -7.0f);
            EXPECT_EQ(k4a_transformation_depth_image_to_point_cloud_metres(t, im.depth, K4A_CALIBRATION_TYPE_DEPTH,
                                                                           metres->data(), metres->size() / 4),
                      K4A_RESULT_SUCCEEDED);
            points->assign(k4a_image_get_buffer(xyz), k4a_image_get_buffer(xyz) + size_t(W) * H * 6);
            colors->assign(k4a_image_get_buffer(target), k4a_image_get_buffer(target) + size_t(W) * H * 4);
            for (k4a_image_t i : {color, xyz, target})
                k4a_image_release(i);
        };
        for (int eighths : {8, 4, 5}) {
            std::vector<uint8_t> plainPoints, plainColors, vectorPoints, vectorColors;
            std::vector<float> plainMetres, vectorMetres;
            run(false, eighths, &plainPoints, &plainColors, &plainMetres);
            run(true, eighths, &vectorPoints, &vectorColors, &vectorMetres);
            EXPECT_TRUE(plainPoints == vectorPoints) << "scale " << eighths << "/8";
            EXPECT_TRUE(plainColors == vectorColors) << "scale " << eighths << "/8";
            // The points in metres are the millimetres divided by 1000, bit for bit, with w = 1.
            const auto* mm = reinterpret_cast<const int16_t*>(plainPoints.data());
            size_t mismatches = 0;
            for (size_t i = 0; i < size_t(W) * H; ++i)
                for (int k = 0; k < 4; ++k) {
                    const float expected = k < 3 ? float(mm[i * 3 + k]) / 1000.0f : 1.0f;
                    mismatches += std::memcmp(&plainMetres[i * 4 + k], &expected, 4) != 0 ||
                                  std::memcmp(&vectorMetres[i * 4 + k], &expected, 4) != 0;
                }
            EXPECT_EQ(mismatches, 0u) << "scale " << eighths << "/8";
            size_t coloured = 0;
            for (size_t i = 3; i < plainColors.size(); i += 4)
                coloured += plainColors[i] != 0;
            EXPECT_GT(coloured, size_t(W) * H / 4);
        }
        k4a::Transformation::setVectorKernels(true);
        k4a_transformation_destroy(t);
    }
}

// The visible-only mapping's vector scan and the plain one hide the same points: on boards in
// front of a wall with noisy depth and gaps, with the colour lens on either side of the depth
// lens, at full and half colour scale, and with a depth row whose width is no multiple of
// the vector's eight lanes (so that both scans also finish or start on single points).
TEST(Transformation, VisibleOnlyVectorKernelsHideThePointsThePlainLoopsHide)
{
    if (!k4a::Transformation::vectorKernels())
        GTEST_SKIP() << "this processor has no AVX2";
    struct Case {
        int baselineSign; // -1 flips the colour lens to the depth lens's other side
        int width;
        int scale;
    };
    const Case cases[] = {{1, W, 1}, {-1, W, 1}, {1, W, 2}, {-1, W, 2}, {1, W - 3, 2}, {-1, W - 5, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE("baseline " + std::to_string(k.baselineSign) + ", width " + std::to_string(k.width) +
                     ", scale 1/" + std::to_string(k.scale));
        k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P);
        // A wider baseline than the camera's, so that every board hides a good strip of wall.
        float* translation = c.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR].translation;
        translation[0] = float(k.baselineSign) * 120.0f;
        c.depth_camera_calibration.resolution_width = k.width;
        k4a_transformation_t t = k4a_transformation_create(&c);
        const int w = k.width;
        std::vector<uint16_t> depth(size_t(w) * H);
        uint32_t state = 777;
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < w; ++u) {
                state = state * 1664525u + 1013904223u;
                const bool board = (u / 37 + v / 53) % 3 == 0;
                const int noise = int(state >> 27) - 16;
                depth[size_t(v) * w + u] = (state >> 24) % 23 == 0 ? 0 : uint16_t((board ? 900 : 2800) + noise);
            }
        k4a_image_t depthImage = nullptr, color = nullptr;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, w, H, w * 2, &depthImage), K4A_RESULT_SUCCEEDED);
        std::memcpy(k4a_image_get_buffer(depthImage), depth.data(), depth.size() * 2);
        const int cw = (2048 + k.scale - 1) / k.scale, ch = (1536 + k.scale - 1) / k.scale;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch, cw * 4, &color), K4A_RESULT_SUCCEEDED);
        uint8_t* bytes = k4a_image_get_buffer(color);
        for (size_t i = 0; i < size_t(cw) * ch * 4; ++i)
            bytes[i] = uint8_t(((i * 2654435761u) >> 13) | 1); // no pixel is (0, 0, 0, 0)
        auto run = [&](bool vector, bool visible) {
            k4a::Transformation::setVectorKernels(vector);
            k4a_image_t target = nullptr;
            EXPECT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, H, w * 4, &target), K4A_RESULT_SUCCEEDED);
            EXPECT_EQ((visible ? k4a_transformation_color_image_to_depth_camera_visible
                               : k4a_transformation_color_image_to_depth_camera)(t, depthImage, color, target),
                      K4A_RESULT_SUCCEEDED);
            const uint8_t* out = k4a_image_get_buffer(target);
            std::vector<uint8_t> result(out, out + size_t(w) * H * 4);
            k4a_image_release(target);
            return result;
        };
        const std::vector<uint8_t> plain = run(false, true), vector = run(true, true), all = run(true, false);
        k4a::Transformation::setVectorKernels(true);
        EXPECT_TRUE(plain == vector);
        // The case hides points in good numbers, and only points that the plain mapping colours.
        size_t hidden = 0, wrong = 0;
        for (size_t i = 3; i < all.size(); i += 4) {
            hidden += all[i] != 0 && plain[i] == 0;
            wrong += plain[i] != 0 && std::memcmp(&plain[i - 3], &all[i - 3], 4) != 0;
        }
        EXPECT_GT(hidden, size_t(w) * H / 50);
        EXPECT_EQ(wrong, 0u);
        k4a_image_release(depthImage);
        k4a_image_release(color);
        k4a_transformation_destroy(t);
    }
}

// A colour image decoded at M/8 of its size: its pixel i stands for the full-size span from
// s i to s (i + 1), s = 8 / M, so a point takes a cell's colour exactly as long as it lies
// inside the cell's pixel centres. At half size, and at the DCT's scales between (5/8, 3/8).
TEST(Transformation, ScaledColourIsSampledAtTheRightPlace)
{
    const k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P);
    k4a_transformation_t t = k4a_transformation_create(&c);
    struct Case {
        int eighths, width, height; // 2048 x 1536 at eighths / 8, each side rounded up
    };
    for (const Case k : {Case{4, 1024, 768}, Case{5, 1280, 960}, Case{3, 768, 576}}) {
        SCOPED_TRACE(std::to_string(k.eighths) + "/8");
        const int cw = k.width, ch = k.height;
        const int cell = 2 * k.eighths; // 16 full-size pixels per cell
        const double s = 8.0 / k.eighths;
        Images im;
        const double n[3] = {0, 0, 1};
        const std::vector<uint16_t> depth = planeDepth(c, n, 1500.0);
        im.depth = makeDepth(depth);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch, cw * 4, &im.color), K4A_RESULT_SUCCEEDED);
        uint8_t* colors = k4a_image_get_buffer(im.color);
        auto cellColor = [](int cx, int cy, uint8_t* out) {
            out[0] = uint8_t(cx * 5);
            out[1] = uint8_t(cy * 3);
            out[2] = uint8_t((cx * 7 + cy * 13) & 0xFF);
            out[3] = 255;
        };
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                cellColor(x / cell, y / cell, colors + (size_t(y) * cw + x) * 4);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, W, H, W * 4, &im.target), K4A_RESULT_SUCCEEDED);
        ASSERT_EQ(k4a_transformation_color_image_to_depth_camera(t, im.depth, im.color, im.target),
                  K4A_RESULT_SUCCEEDED);
        const uint8_t* out = k4a_image_get_buffer(im.target);
        int checked = 0;
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                const size_t i = size_t(v) * W + u;
                if (!depth[i])
                    continue;
                const k4a_float2_t pixel{{float(u), float(v)}};
                k4a_float3_t p{};
                k4a_float2_t q{};
                int valid = 0;
                k4a_calibration_2d_to_3d(&c, &pixel, depth[i], K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH,
                                         &p, &valid);
                k4a_calibration_3d_to_2d(&c, &p, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR, &q, &valid);
                if (!valid || q.xy.x < 1 || q.xy.y < 1 || q.xy.x > 2046 || q.xy.y > 1534)
                    continue;
                // Inside a cell's scaled pixel centres, at full-size 16 k + s / 2 - 1/2 to
                // 16 k + 16 - s / 2 - 1/2 (16 k + 0.5 to 16 k + 14.5 at half size), with a margin for
                // the single-precision projection.
                const double fx = std::fmod(q.xy.x, 16.0), fy = std::fmod(q.xy.y, 16.0);
                const double low = s / 2 - 0.5 + 0.1, high = 16 - s / 2 - 0.5 - 0.1;
                if (fx < low || fx > high || fy < low || fy > high)
                    continue;
                uint8_t expected[4];
                cellColor(int(q.xy.x) / 16, int(q.xy.y) / 16, expected);
                ASSERT_EQ(std::memcmp(out + i * 4, expected, 4), 0)
                    << u << "," << v << " -> " << q.xy.x << "," << q.xy.y;
                ++checked;
            }
        EXPECT_GT(checked, W * H / 3);
        // Sizes that are neither the full nor a scaled colour image are refused.
        k4a_image_t odd = nullptr;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw - 24, ch, (cw - 24) * 4, &odd),
                  K4A_RESULT_SUCCEEDED);
        {
            StderrCapture errors;
            EXPECT_EQ(k4a_transformation_color_image_to_depth_camera(t, im.depth, odd, im.target), K4A_RESULT_FAILED);
            EXPECT_NE(errors.text().find(std::to_string(cw - 24) + " x " + std::to_string(ch)), std::string::npos)
                << errors.text();
        }
        k4a_image_release(odd);
    }
    k4a_transformation_destroy(t);
}

} // namespace

// The one-sweep colour and point cloud call gives the bytes of the two calls it stands for:
// with the vector kernels and the plain loops, with and without the occlusion test, at full
// and half colour scale, on depth with gaps, saturated values and pixels outside a small
// lens, and on rows whose width is no multiple of eight.
TEST(Transformation, OneSweepColourAndPointsEqualTheTwoCalls)
{
    struct Case {
        bool vector;
        bool visible;
        int scale;
        int width;
        float lensRadius; // metric radius of the depth lens; small leaves pixels without a ray
    };
    const Case cases[] = {{true, true, 2, W, 1.74f},   {true, false, 1, W, 1.74f},   {false, true, 2, W, 0.6f},
                          {false, false, 1, W, 1.74f}, {true, true, 1, W - 3, 0.6f}, {false, true, 2, W - 5, 1.74f}};
    for (const Case& k : cases) {
        if (k.vector && !k4a::Transformation::vectorKernels())
            continue;
        SCOPED_TRACE(std::string(k.vector ? "vector" : "plain") + (k.visible ? ", visible only" : "") + ", scale 1/" +
                     std::to_string(k.scale) + ", width " + std::to_string(k.width) + ", lens " +
                     std::to_string(k.lensRadius));
        k4a::Transformation::setVectorKernels(k.vector);
        k4a_calibration_t c = fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P);
        c.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR].translation[0] = 120.0f;
        c.depth_camera_calibration.resolution_width = k.width;
        c.depth_camera_calibration.intrinsics.metric_radius = k.lensRadius;
        k4a_transformation_t t = k4a_transformation_create(&c);
        ASSERT_NE(t, nullptr);
        const int w = k.width;
        const size_t n = size_t(w) * H;
        std::vector<uint16_t> depth(n);
        uint32_t state = 4242;
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < w; ++u) {
                state = state * 1664525u + 1013904223u;
                const bool board = (u / 41 + v / 47) % 3 == 0;
                const uint32_t pick = state >> 28;
                depth[size_t(v) * w + u] = pick == 0   ? 0
                                           : pick == 1 ? uint16_t(65535)
                                                       : uint16_t((board ? 850 : 2700) + int(state >> 26) % 40);
                if (v >= 200 && v < 216)
                    depth[size_t(v) * w + u] = 0; // a run of rows without depth
            }
        k4a_image_t depthImage = nullptr, color = nullptr, apart = nullptr, together = nullptr;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, w, H, w * 2, &depthImage), K4A_RESULT_SUCCEEDED);
        std::memcpy(k4a_image_get_buffer(depthImage), depth.data(), n * 2);
        const int cw = (2048 + k.scale - 1) / k.scale, ch = (1536 + k.scale - 1) / k.scale;
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch, cw * 4, &color), K4A_RESULT_SUCCEEDED);
        uint8_t* bytes = k4a_image_get_buffer(color);
        for (size_t i = 0; i < size_t(cw) * ch * 4; ++i)
            bytes[i] = uint8_t(((i * 2654435761u) >> 13) | 1);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, H, w * 4, &apart), K4A_RESULT_SUCCEEDED);
        ASSERT_EQ(k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, H, w * 4, &together), K4A_RESULT_SUCCEEDED);
        std::memset(k4a_image_get_buffer(together), 0xAB, n * 4);
        std::vector<float> pointsApart(n * 4, -7.0f), pointsTogether(n * 4, -9.0f);
        EXPECT_EQ((k.visible ? k4a_transformation_color_image_to_depth_camera_visible
                             : k4a_transformation_color_image_to_depth_camera)(t, depthImage, color, apart),
                  K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(k4a_transformation_depth_image_to_point_cloud_metres(t, depthImage, K4A_CALIBRATION_TYPE_DEPTH,
                                                                       pointsApart.data(), n),
                  K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(k4a_transformation_color_image_to_depth_camera_with_points(t, depthImage, color, together,
                                                                             pointsTogether.data(), n, k.visible),
                  K4A_RESULT_SUCCEEDED);
        EXPECT_EQ(std::memcmp(k4a_image_get_buffer(apart), k4a_image_get_buffer(together), n * 4), 0);
        EXPECT_EQ(std::memcmp(pointsApart.data(), pointsTogether.data(), n * 16), 0);
        // The case has points of every kind: coloured, without colour, and without depth.
        size_t coloured = 0, uncoloured = 0, empty = 0;
        const uint8_t* out = k4a_image_get_buffer(together);
        for (size_t i = 0; i < n; ++i) {
            const bool point = pointsTogether[i * 4 + 2] != 0.0f;
            coloured += point && out[i * 4 + 3] != 0;
            uncoloured += point && out[i * 4 + 3] == 0;
            empty += !point;
        }
        EXPECT_GT(coloured, n / 4);
        EXPECT_GT(uncoloured, n / 500);
        EXPECT_GT(empty, n / 20);
        // Too few points for the camera is refused before anything is written.
        StderrCapture errors;
        EXPECT_EQ(k4a_transformation_color_image_to_depth_camera_with_points(t, depthImage, color, together,
                                                                             pointsTogether.data(), n - 1, k.visible),
                  K4A_RESULT_FAILED);
        EXPECT_NE(errors.text().find("fewer points"), std::string::npos) << errors.text();
        for (k4a_image_t i : {depthImage, color, apart, together})
            k4a_image_release(i);
        k4a_transformation_destroy(t);
    }
    k4a::Transformation::setVectorKernels(true);
}
