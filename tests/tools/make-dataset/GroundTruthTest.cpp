// Ground truth of an ideal (--no-faults) dataset: depth pixels unproject onto the true scene
// surface, colour agrees between cameras and with the scene's shading, the true-depth images
// match the recordings, and reference images put world points where the viewer's orbit camera
// puts them.
#include <omp.h>

#include <algorithm>

#include "app/OrbitCamera.h"
#include "tests/tools/make-dataset/DatasetTestSupport.h"
#include "tools/make-dataset/Scene.h"
#include "tools/make-dataset/SurfaceShader.h"

using namespace gentest;

namespace {

// Checks an ideal dataset by computing the expected answer in the test and comparing the stored
// images with it. A depth pixel becomes a world point in three steps: its ray slope from
// depthRays, its reading in millimetres, then DepthToWorld, which gives metres; pixelOf goes the
// other way, from a world point to a pixel. The figure moves, so its pose has to be taken at the
// capture's own device time through sceneSeconds before anything is compared with it. Images are
// flat row-major arrays indexed with the sizes below, which must match what was generated.
constexpr int cameras = 5, frames = 4, depthWidth = 640, depthHeight = 576;

// The pixel of a recording's depth or colour camera that a world point falls on, `toWorld`
// placing that camera (row-major, metres); the point in the camera's frame (mm) if asked.
bool pixelOf(const std::array<double, 16>& toWorld, const Vec3& p, const k4a_calibration_t& calibration,
             k4a_calibration_type_t camera, k4a_float2_t* pixel, float mm[3] = nullptr)
{
    float local[3];
    worldToCameraMm(toWorld, p, local);
    // Filled before the projection, so the caller gets the point in the camera's frame even when
    // the function returns false.
    if (mm)
        std::copy(local, local + 3, mm);
    const k4a_float3_t point{{local[0], local[1], local[2]}};
    int valid = 0;
    // Source and target are the same camera, so no extrinsics enter here: toWorld has already
    // chosen the depth or the colour camera, and it must belong to the camera type passed.
    k4a_calibration_3d_to_2d(&calibration, &point, camera, camera, pixel, &valid);
    return valid != 0;
}

class GroundTruth : public IdealDatasetTest {
protected:
    static double sceneSeconds(uint64_t deviceUsec)
    {
        // The subtraction is done in doubles, so a time before the scene start comes out negative
        // instead of wrapping. 33653 us after the start gives 0.033653 s.
        return (static_cast<double>(deviceUsec) - (*manifest_)["sceneStartDeviceUsec"].get<double>()) * 1e-6;
    }
    // Ray slopes of every depth pixel (NaN outside the lens), from the calibration's 2D to 3D.
    static std::vector<float> depthRays(const k4a_calibration_t& calibration)
    {
        // Two floats per pixel: with i = y * 640 + x, the x slope is at 2 * i and the y slope at 2
        // * i + 1. Pixel (3, 1) has i = 643 and uses 1286 and 1287.
        std::vector<float> rays(depthWidth * depthHeight * 2);
        for (int y = 0; y < depthHeight; ++y)
            for (int x = 0; x < depthWidth; ++x) {
                const k4a_float2_t p{{static_cast<float>(x), static_cast<float>(y)}};
                k4a_float3_t ray;
                int valid = 0;
                // A depth of 1 makes the returned x and y pure slopes, so multiplying them by any
                // reading gives the point at that depth.
                k4a_calibration_2d_to_3d(&calibration, &p, 1.0f, K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_DEPTH,
                                         &ray, &valid);
                // Both slopes become NaN together, so callers need to test just the first of the
                // pair.
                rays[(y * depthWidth + x) * 2] = valid ? ray.xyz.x : NAN;
                rays[(y * depthWidth + x) * 2 + 1] = valid ? ray.xyz.y : NAN;
            }
        return rays;
    }

    // The analytic scene the images are compared with. GoogleTest builds a new fixture object for
    // each test, so tests do not share it.
    Scene scene_;
};

TEST_F(GroundTruth, DepthPixelsUnprojectOntoTheTrueSurfaceWithinOneMillimetre)
{
    for (int k = 0; k < cameras; ++k) {
        const Recording r = readRecording(file(k), false);
        ASSERT_EQ(r.captures.size(), static_cast<size_t>(frames));
        const std::vector<float> rays = depthRays(r.calibration);
        // The configured trafo places the colour camera, so depth points need the depth to colour
        // extrinsics first; leaving them out would shift the points by the baseline between the
        // two cameras.
        const DepthToWorld toWorld(trafoOf((*config_)["camera"][k]),
                                   r.calibration.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR]);
        for (int n = 0; n < frames; ++n) {
            const Capture& c = r.captures[n];
            // The pose is taken at this camera's own depth time, as subordinates expose later than
            // the master.
            const FigurePose pose = scene_.figureAt(sceneSeconds(c.depthUsec));
            double worst = 0;
            int measured = 0, onFigure = 0;
#pragma omp parallel for reduction(max : worst) reduction(+ : measured, onFigure)
            // Threads work on private copies of the three results, which the reductions merge at
            // the end; the expectations therefore stay outside the loop.
            for (int i = 0; i < depthWidth * depthHeight; ++i) {
                // A NaN ray has to be skipped here: std::max below keeps its first argument when
                // the second is NaN, so a bad point would count as measured without showing in
                // worst.
                if (c.depth[i] == 0 || std::isnan(rays[2 * i]))
                    continue;
                const float z = c.depth[i];
                // The reading is the distance along the optical axis, not along the ray. A slope
                // of 0.5 at 2000 mm puts x at 1000 mm.
                const float mm[3] = {rays[2 * i] * z, rays[2 * i + 1] * z, z};
                const Vec3 p = toWorld(mm);
                // The nearest primitive is taken, whichever it is, so this proves that the point
                // lies on some true surface, not that it lies on the one the pixel's ray hits
                // first.
                const Primitive* nearest = scene_.nearestSurface(p, pose);
                worst = std::max(worst, static_cast<double>(std::abs(nearest->distance(p))));
                ++measured;
                onFigure += nearest->label() == SurfaceLabel::Figure;
            }
            // World units are metres, so the limit is 1 mm, the step in which depth is stored.
            EXPECT_LE(worst, 0.001) << "camera " << k << " frame " << n;
            // Most of the view holds readings, the figure among them.
            EXPECT_GT(measured, depthWidth * depthHeight / 3) << "camera " << k << " frame " << n;
            // Together with the count above this keeps the test from passing on nothing: with an
            // empty depth image worst would stay 0.
            EXPECT_GT(onFigure, 3000) << "camera " << k << " frame " << n;
        }
    }
}

TEST_F(GroundTruth, TrueDepthImagesAreTheIdealRecordingWithoutItsRangeLimit)
{
    for (int k = 0; k < cameras; ++k) {
        const Recording r = readRecording(file(k), false);
        ASSERT_EQ(r.captures.size(), static_cast<size_t>(frames));
        // The true-depth folder is named after the recording without its extension:
        // output_master.mkv has its images in truth/output_master.
        const std::string stem = file(k).stem().string();
        for (int n = 0; n < frames; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "depth_%04d.png", n);
            Png truth;
            ASSERT_TRUE(readPng(*dir_ / "truth" / stem / name, &truth)) << stem << "/" << name;
            ASSERT_EQ(truth.width, depthWidth);
            ASSERT_EQ(truth.height, depthHeight);
            ASSERT_EQ(truth.bitDepth, 16);
            int mismatches = 0, beyondRange = 0;
            for (int i = 0; i < depthWidth * depthHeight; ++i) {
                const uint16_t t = truth.values[i];
                // Both limits are inclusive, in millimetres: 500 and 3860 must appear unchanged in
                // the recording, while 499 and 3861 must have become 0. A true depth of 0 also
                // expects 0.
                const bool inRange = t >= 500 && t <= 3860;
                beyondRange += t > 3860;
                // The comparison is exact, so the recording and the true-depth image must turn
                // depth into whole millimetres in the same way.
                mismatches += r.captures[n].depth[i] != (inRange ? t : 0);
            }
            EXPECT_EQ(mismatches, 0) << stem << " frame " << n;
            // Without pixels past the limit, the mismatch count would say nothing about the cut at
            // the far end.
            EXPECT_GT(beyondRange, 0) << "the far floor lies beyond the sensor's range";
        }
    }
}

// Display value the generator's colour response gives a linear radiance (gain 1).
double display(float linear)
{
    // Radiance is clamped before the 1/2.2 power: 0.5 gives about 186, 1.0 gives 255. The result
    // is not cut at 255, so 1.5 gives about 307.
    return 255.0 * std::pow(std::clamp(linear, 0.0f, 1.5f), 1.0f / 2.2f);
}

// Bilinear sample of a BGRA image at a pixel position (integer = pixel centre), as RGB.
bool sample(const Capture& c, float u, float v, double rgb[3])
{
    // Floor rather than a plain cast: -0.3 must become -1 and be refused, where truncation would
    // make it 0.
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    // All four neighbours must exist, so the last usable x0 is colorWidth - 2. On refusal rgb is
    // left unwritten, and callers must not read it.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= c.colorWidth || y0 + 1 >= c.colorHeight)
        return false;
    const double fx = u - x0, fy = v - y0;
    for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int x, int y) {
            // Bytes are stored blue first, so 2 - ch turns the channel order round: red (ch 0)
            // reads byte 2 and blue (ch 2) reads byte 0.
            return static_cast<double>(c.bgra[(static_cast<size_t>(y) * c.colorWidth + x) * 4 + 2 - ch]);
        };
        // Blends along x in both rows, then along y. With fx = 0.25 and fy = 0, neighbours 100 and
        // 200 give 125.
        rgb[ch] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                  (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    }
    return true;
}

// Whether a solid lies between the eye and a surface point.
bool occluded(const Scene& scene, const FigurePose& pose, const Vec3& eye, const Vec3& p)
{
    // The direction is not normalised, so t runs from 0 at the eye to 1 at p. Stopping 3 mm short
    // keeps the surface that holds p from hiding it: at 3 m, tMax is 0.999.
    const Vec3 d = p - eye;
    const float tMax = 1.0f - 0.003f / length(d);
    float t;
    // Static solids and the figure's posed primitives are traced separately. Any hit before tMax
    // is enough, so the distance written to t goes unused.
    if (scene.traceStatic(eye, d, tMax, &t))
        return true;
    for (int k = 0; k < pose.primitiveCount; ++k)
        if (pose.primitives[k].intersect(eye, d, tMax, &t))
            return true;
    return false;
}

// Takes a copy because it sorts; the caller asks for several percentiles of the same list.
double percentile(std::vector<double> v, double q)
{
    // Infinity makes an upper-limit check fail on an empty list instead of passing.
    if (v.empty())
        return INFINITY;
    std::sort(v.begin(), v.end());
    // The rank is truncated, without interpolation: 1000 values at q = 0.95 give 949.05, hence
    // index 949. The largest value is reached at q = 1.
    return v[static_cast<size_t>(q * (v.size() - 1))];
}

TEST_F(GroundTruth, ASurfacePointHasTheSameColourInEveryCameraThatSeesIt)
{
    // The last frame: every camera has its colour there.
    const int n = frames - 1;
    std::vector<Recording> recordings;
    std::vector<std::vector<float>> rays;
    for (int k = 0; k < cameras; ++k) {
        recordings.push_back(readRecording(file(k), true));
        // The size is asserted before captures[n] is touched, as n is the last expected frame.
        ASSERT_EQ(recordings.back().captures.size(), static_cast<size_t>(frames));
        ASSERT_TRUE(recordings.back().captures[n].hasColor);
        rays.push_back(depthRays(recordings.back().calibration));
    }
    // The channel index is used for the sampled colour as well, which is in RGB order, so the
    // manifest's gains are read as red, green, blue.
    auto gainOf = [&](int k, int ch) { return (*manifest_)["cameras"][k]["colorGain"][ch].get<double>(); };

    // Neighbouring indices are paired: 0-1, 1-2, 2-3 and 3-4. Cameras 4 and 0 are not compared
    // with each other.
    for (int a = 0; a + 1 < cameras; ++a) {
        const int b = a + 1;
        const Recording& ra = recordings[a];
        const Recording& rb = recordings[b];
        const auto trafoA = trafoOf((*config_)["camera"][a]), trafoB = trafoOf((*config_)["camera"][b]);
        // Extrinsics index 0 is the depth camera and 1 the colour camera, the same pair as in the
        // depth test above.
        const DepthToWorld aToWorld(trafoA, ra.calibration.extrinsics[0][1]);
        const DepthToWorld bToWorld(trafoB, rb.calibration.extrinsics[0][1]);
        const Capture& ca = ra.captures[n];
        const Capture& cb = rb.captures[n];
        // One pose, at a's depth time, serves both cameras, so b is judged against the figure
        // where a saw it.
        const FigurePose pose = scene_.figureAt(sceneSeconds(ca.depthUsec));
        std::vector<double> between, againstTruth;
        // Every third pixel in both directions is enough. The margin of 4 keeps the 5 x 5 window
        // read below inside the image.
        for (int y = 4; y < depthHeight - 4; y += 3)
            for (int x = 4; x < depthWidth - 4; x += 3) {
                const int i = y * depthWidth + x;
                if (ca.depth[i] == 0 || std::isnan(rays[a][2 * i]))
                    continue;
                const float z = ca.depth[i];
                const float mm[3] = {rays[a][2 * i] * z, rays[a][2 * i + 1] * z, z};
                const Vec3 p = aToWorld(mm);
                const Primitive* surface = scene_.nearestSurface(p, pose);
                // Only points inside a patch of one colour: at texture edges a sub-pixel offset
                // is no error.
                const Vec3 n0 = surface->normalAt(p);
                // Any axis not parallel to the normal will do for building the tangents. For a
                // floor normal (0, 1, 0) the cross product with (0, 1, 0) would be zero and could
                // not be normalised, so the x axis is used there and t1 becomes (0, 0, -1).
                const Vec3 t1 = normalize(cross(n0, std::abs(n0.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
                const Vec3 t2 = cross(n0, t1);
                const Vec3 albedo = SurfaceShader::albedo(*surface, p);
                bool uniform = true;
                for (int v = -2; v <= 2; ++v)
                    for (int u = -2; u <= 2; ++u) {
                        // A 5 x 5 grid in the tangent plane with 6 mm steps, reaching 12 mm along
                        // each tangent and about 17 mm at the corners.
                        const Vec3 q = p + (t1 * static_cast<float>(u) + t2 * static_cast<float>(v)) * 0.006f;
                        const Vec3 other = SurfaceShader::albedo(*surface, q);
                        // The distance check rejects points near an edge or on tight curves, where
                        // the tangent plane leaves the surface. On a sphere of 50 mm radius the
                        // grid corners lie about 2.8 mm off and fail; at 100 mm they lie 1.4 mm
                        // off and pass. Albedo is compared exactly, since it must be the very same
                        // patch.
                        uniform = uniform && std::abs(surface->distance(q)) < 0.002f && other.x == albedo.x &&
                                  other.y == albedo.y && other.z == albedo.z;
                    }
                // Away from silhouettes in a's depth image.
                for (int dy = -2; dy <= 2 && uniform; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        uniform = uniform && std::abs(ca.depth[i + dy * depthWidth + dx] - z) < 30;
                // By now this also covers the depth window: a neighbour without a reading is 0,
                // far more than 30 mm from z, and rejects the point too.
                if (!uniform)
                    continue;
                // Seen by b's depth camera too (not hidden behind something).
                float inB[3];
                k4a_float2_t pixel;
                // inB[2] receives the depth in millimetres that b should read if nothing stands in
                // front of the point.
                const bool valid = pixelOf(bToWorld.m, p, rb.calibration, K4A_CALIBRATION_TYPE_DEPTH, &pixel, inB);
                const int bx = static_cast<int>(std::lround(pixel.xy.x)),
                          by = static_cast<int>(std::lround(pixel.xy.y));
                // Has to come before b's depth is indexed: the window below reaches 2 pixels to
                // each side.
                if (!valid || bx < 2 || by < 2 || bx >= depthWidth - 2 || by >= depthHeight - 2)
                    continue;
                // Something nearer to b would give a smaller reading than inB[2], and a pixel
                // without a reading gives 0; either one rules the point out.
                bool visible = true;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        visible = visible && std::abs(cb.depth[(by + dy) * depthWidth + bx + dx] - inB[2]) < 30;
                if (!visible)
                    continue;
                // Colour in both cameras, gains taken out; the colour cameras must see the point
                // too (they sit 32 mm beside the depth cameras) and not be saturated there.
                double colour[2][3];
                // Once false it stays false, and the short-circuits below then skip sampling.
                // Entries of colour may be unset in that case, so they are read only while this
                // holds.
                bool inside = true;
                for (int side = 0; side < 2; ++side) {
                    const auto& trafo = side == 0 ? trafoA : trafoB;
                    // Elements 3, 7 and 11 of the row-major trafo are its translation, which is
                    // the colour camera's position in the world. The squareness limit of 0.35
                    // allows viewing up to about 70 degrees off the normal.
                    const Vec3 eye{static_cast<float>(trafo[3]), static_cast<float>(trafo[7]),
                                   static_cast<float>(trafo[11])};
                    // Seen squarely enough that a pixel does not straddle two surfaces.
                    inside = inside && !occluded(scene_, pose, eye, p) && std::abs(dot(normalize(p - eye), n0)) > 0.35f;
                    const Recording& rec = side == 0 ? ra : rb;
                    k4a_float2_t uv;
                    // The trafo is used as it stands because it places the colour camera; the
                    // depth projection above needed bToWorld.m instead.
                    const bool ok = pixelOf(trafo, p, rec.calibration, K4A_CALIBRATION_TYPE_COLOR, &uv);
                    inside = inside && ok && sample(rec.captures[n], uv.xy.x, uv.xy.y, colour[side]);
                    // Saturation is judged on the recorded values, before the gain is divided out:
                    // a clipped 255 with a gain of 1.1 would become about 232 and look like a real
                    // colour.
                    inside = inside && std::max({colour[side][0], colour[side][1], colour[side][2]}) < 250;
                    if (inside)
                        for (int ch = 0; ch < 3; ++ch)
                            colour[side][ch] /= gainOf(side == 0 ? a : b, ch);
                }
                if (!inside)
                    continue;
                // Shading takes the surface and the point but no viewing direction, which is why
                // two cameras can be expected to agree.
                const Vec3 truth = SurfaceShader::shade(*surface, p);
                const double expected[3] = {display(truth.x), display(truth.y), display(truth.z)};
                for (int ch = 0; ch < 3; ++ch) {
                    between.push_back(std::abs(colour[0][ch] - colour[1][ch]));
                    // Side 0 alone is compared with the shading, so the last camera is tied to it
                    // through its agreement with the one before.
                    againstTruth.push_back(std::abs(colour[0][ch] - expected[ch]));
                }
            }
        SCOPED_TRACE("cameras " + std::to_string(a) + " and " + std::to_string(b));
        // Three entries are added per point, one per channel, so this asks for more than 300
        // points.
        ASSERT_GT(between.size(), 3u * 300) << "too few points seen by both cameras";
        // JPEG error only: a colour image a few pixels off its depth shows in the tails.
        EXPECT_LE(percentile(between, 0.5), 2.0);
        EXPECT_LE(percentile(between, 0.95), 6.0);
        EXPECT_LE(percentile(between, 0.99), 12.0);
        // These limits are tighter than those above because one camera's error enters here,
        // against two in a comparison between cameras.
        EXPECT_LE(percentile(againstTruth, 0.5), 1.5);
        EXPECT_LE(percentile(againstTruth, 0.95), 5.0);
        EXPECT_LE(percentile(againstTruth, 0.99), 10.0);
    }
}

// One reference view at one moment. The images share their pixel grid, so one row-major index
// addresses label and depth alike; depth values are in millimetres.
struct ViewImages {
    Png color, label, depth;
};

ViewImages readView(const fs::path& dir, const nlohmann::json& images, size_t time)
{
    ViewImages v;
    // Expectations rather than assertions, because GoogleTest's ASSERT macros can be used only in
    // functions returning void.
    EXPECT_TRUE(readPng(dir / images[time]["color"].get<std::string>(), &v.color));
    EXPECT_TRUE(readPng(dir / images[time]["label"].get<std::string>(), &v.label));
    EXPECT_TRUE(readPng(dir / images[time]["depth"].get<std::string>(), &v.depth));
    return v;
}

// Where the viewer draws a world point: clip = P * V * p, NDC x -1..1 left to right, NDC y +1 at
// row 0; returns the view-space depth (clip w).
float project(const OrbitCamera& camera, int width, int height, const Vec3& p, int* column, int* row)
{
    // View first, then projection, as the point is a column vector on the right. The aspect ratio
    // has to be that of the image, or columns would be stretched.
    const Mat4 pv =
        OrbitCamera::projectionMatrix(static_cast<float>(width) / static_cast<float>(height)) * camera.viewMatrix();
    // In a 1600 x 900 image, NDC (0, 0.5) falls on column 800, row 225. Nothing is clamped: NDC x
    // = 1 gives column 1600, already outside, so callers check the bounds before indexing.
    const Vec4 clip = pv * Vec4{p.x, p.y, p.z, 1};
    const float ndcX = clip.x / clip.w, ndcY = clip.y / clip.w;
    *column = static_cast<int>(std::floor((ndcX + 1) * 0.5f * width));
    *row = static_cast<int>(std::floor((1 - ndcY) * 0.5f * height));
    return clip.w;
}

TEST_F(GroundTruth, ReferenceImagesPutWorldPointsWhereTheOrbitCameraDoes)
{
    const nlohmann::json& refs = (*manifest_)["references"];
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0]["view"], "default");
    EXPECT_EQ(refs[0]["width"], 1600);
    EXPECT_EQ(refs[0]["height"], 900);
    ASSERT_EQ(refs[0]["images"].size(), 2u);
    EXPECT_EQ(refs[0]["images"][1]["seconds"], 0.05);

    // The top face centre of the finely textured box, and the chest of the figure.
    const Primitive* box = nullptr;
    // There is no early exit, so the last box of this material would be the one used.
    for (const Primitive& p : scene_.staticPrimitives())
        if (p.material() == Material::FineCheckBox)
            box = &p;
    ASSERT_NE(box, nullptr);
    // Local axis c1 is the box's up direction, and size().y counts as half its height here: centre
    // plus that much reaches the top face.
    const Vec3 boxTop = box->centre() + box->axes().c1 * box->size().y;

    struct Case {
        size_t view, time;
    };
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{1, 0}, Case{1, 1}}) {
        const nlohmann::json& ref = refs[c.view];
        // The values are copied without conversion, so the manifest has to hold them in the units
        // OrbitCamera itself uses.
        OrbitCamera camera;
        camera.yaw = ref["yaw"];
        camera.pitch = ref["pitch"];
        camera.distance = ref["distance"];
        for (int i = 0; i < 3; ++i)
            camera.target[i] = ref["target"][i];
        const int w = ref["width"], h = ref["height"];
        const ViewImages v = readView(*dir_, ref["images"], c.time);
        SCOPED_TRACE("view " + std::to_string(c.view) + " time " + std::to_string(c.time));
        // Sizes and channel counts are settled first, because row * w + column indexes the label
        // bytes directly, which works for one channel.
        ASSERT_EQ(v.color.width, w);
        ASSERT_EQ(v.color.height, h);
        ASSERT_EQ(v.color.channels, 3);
        ASSERT_EQ(v.label.channels, 1);
        ASSERT_EQ(v.depth.bitDepth, 16);

        int column, row;
        const float boxDepth = project(camera, w, h, boxTop, &column, &row);
        ASSERT_TRUE(column >= 0 && column < w && row >= 0 && row < h);
        EXPECT_EQ(v.label.bytes[row * w + column], static_cast<int>(SurfaceLabel::Props));
        // View depth is in metres and the image in millimetres. The tolerance leaves room for the
        // point not lying at the exact centre of its pixel.
        EXPECT_NEAR(v.depth.values[row * w + column], boxDepth * 1000, 6);

        const double seconds = ref["images"][c.time]["seconds"];
        const FigurePose pose = scene_.figureAt(seconds);
        // Picks the chest by its position in the pose, the second primitive of group 1. The
        // material check below stops the test if that order ever changes.
        const Primitive& chest = pose.primitives[pose.groups[1].first + 1];
        ASSERT_EQ(chest.material(), Material::Shirt);
        const float chestDepth = project(camera, w, h, chest.centre(), &column, &row);
        ASSERT_TRUE(column >= 0 && column < w && row >= 0 && row < h);
        EXPECT_EQ(v.label.bytes[row * w + column], static_cast<int>(SurfaceLabel::Figure));
        const float d = v.depth.values[row * w + column] / 1000.0f;
        // The projected centre lies inside the solid, so the visible surface must be nearer, by at
        // most size().y plus 5 mm. With a centre at 3.000 m and a size of 0.15, the reading must
        // lie between 2.845 and 3.000 m.
        EXPECT_LT(d, chestDepth);
        EXPECT_GT(d, chestDepth - chest.size().y - 0.005f);
    }

    // Above the horizon the default view sees nothing: label 0, depth 0, black.
    const ViewImages v = readView(*dir_, refs[0]["images"], 0);
    EXPECT_EQ(v.label.bytes[0], 0);
    EXPECT_EQ(v.depth.values[0], 0);
    EXPECT_EQ(v.color.bytes[0] + v.color.bytes[1] + v.color.bytes[2], 0);
    // Between the two times only the figure moved.
    const ViewImages later = readView(*dir_, refs[0]["images"], 1);
    int changed = 0, changedElsewhere = 0;
    for (size_t i = 0; i < v.label.bytes.size(); ++i) {
        if (v.depth.values[i] == later.depth.values[i])
            continue;
        ++changed;
        // Label 2 in either image explains a change, since the figure may have moved onto the
        // pixel or away from it.
        changedElsewhere += v.label.bytes[i] != 2 && later.label.bytes[i] != 2;
    }
    // Two identical images would satisfy the next check trivially, so some movement is required.
    EXPECT_GT(changed, 100);
    EXPECT_EQ(changedElsewhere, 0);
}

} // namespace
