/*
 * Builds the cameras of a rig from a seed: calibration, pose, colour gains and the time of each
 * image. The loop in create passes each jittered calibration through JSON and keeps only the
 * parsed result, then rounds the pose before deriving the colour and depth frames from it. Each
 * camera draws from its own random stream, so a draw added or moved shifts the later values of
 * that camera but not those of the others. Timestamps come last, because the file's start offset
 * is computed from them.
 */
#include "tools/make-dataset/CameraRig.h"

#include <cmath>
#include <numbers>

#include "gl/Mat3.h"
#include "platform/k4a/CalibrationJson.h"
#include "tools/make-dataset/Random.h"

namespace {

constexpr double pi = std::numbers::pi;

// A typical device's factory calibration (normalised: cx, cy, fx, fy, k1..k6, codx, cody, p2, p1).
constexpr float baseDepth[14] = {0.51296979f,     0.51692355f,   0.49278089f, 0.49290285f,  0.54793978f, -0.02097137f,
                                 -0.00265223f,    0.88967907f,   0.08613021f, -0.01391038f, 0,           0,
                                 -7.2104158e-05f, 2.0557534e-05f};
constexpr float baseColor[14] = {0.49984714f,     0.50661761f,    0.47796512f,  0.63742393f, 0.33012131f, -2.48939657f,
                                 1.45367086f,     0.20891207f,    -2.30291510f, 1.37512755f, 0,           0,
                                 -1.2944525e-04f, -1.6178245e-04f};
constexpr float depthMetricRadius = 1.74f;

// Per-camera stand heights: alternating high and low views so the rig sees tops and sides.
constexpr double heights[CameraRig::maxCameras] = {1.55, 1.05, 1.75, 1.25, 1.65, 1.0, 1.4};

// Takes seven draws from the stream, so the colour call after the depth call sees different
// values. Only the centre, focal lengths, k1 and the two tangential terms move; the other
// parameters keep their base values.
void jitterIntrinsics(float* p, Random& random)
{
    p[0] += static_cast<float>(random.uniform(-0.003, 0.003));
    p[1] += static_cast<float>(random.uniform(-0.003, 0.003));
    // One factor scales both focal lengths, and fy gets at most 0.05 percent more of its own, so
    // the ratio of the two stays close to the base device's.
    const double focal = 1.0 + random.uniform(-0.004, 0.004);
    p[2] = static_cast<float>(p[2] * focal);
    p[3] = static_cast<float>(p[3] * focal * (1.0 + random.uniform(-0.0005, 0.0005)));
    p[4] = static_cast<float>(p[4] * (1.0 + random.uniform(-0.01, 0.01)));
    p[12] += static_cast<float>(random.uniform(-2e-5, 2e-5));
    p[13] += static_cast<float>(random.uniform(-2e-5, 2e-5));
}

// Row-major 4 x 4 (taken as floats, as a reader of the configuration does) times a rigid
// transform.
CameraFrame frameOf(const std::array<double, 16>& rows, const k4a_extrinsics_t* extra)
{
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(rows[i]);
    // The extra transform is applied first and the rows second: a depth point goes to the colour
    // camera, then to the world. Swapping the factors would give a different pose.
    if (extra) {
        // rows * [R t/1000; 0 1]
        double e[16] = {};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                e[r * 4 + c] = extra->rotation[r * 3 + c];
            // The extrinsics hold millimetres and the rows metres, so -32.1 becomes -0.0321.
            e[r * 4 + 3] = extra->translation[r] / 1000.0;
        }
        e[15] = 1;
        double product[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += m[r * 4 + k] * e[k * 4 + c];
                product[r * 4 + c] = sum;
            }
        for (int i = 0; i < 16; ++i)
            m[i] = product[i];
    }
    // In row-major storage column c sits at c, 4 + c and 8 + c; column 3, at 3, 7 and 11, is the
    // camera's position.
    auto column = [&](int c) {
        return Vec3{static_cast<float>(m[c]), static_cast<float>(m[4 + c]), static_cast<float>(m[8 + c])};
    };
    return CameraFrame{column(3), Mat3{column(0), column(1), column(2)}};
}

} // namespace

// Rounds the whole offset instead of adding rounded steps, so no error builds up: frames 1, 2 and
// 3 give 33333, 66667 and 100000, where three steps of 33333 would give 99999.
uint64_t CameraRig::frameOffsetUsec(int frame)
{
    return static_cast<uint64_t>(std::llround(frame * 1e6 / fps));
}

// Needs count to be at most maxCameras, since heights is indexed by camera, and a valid error
// pointer, which is written when a calibration does not read back. On such a failure no partial
// rig is returned.
std::optional<CameraRig> CameraRig::create(int count, int frames, k4a_color_resolution_t resolution, uint64_t seed,
                                           std::string* error)
{
    CameraRig rig;
    Random timing(seed, 0x71);
    // Devices have been running a few seconds when the take starts.
    rig.sceneStartUsec_ = 3000000 + timing.next() % 4000000;

    for (int k = 0; k < count; ++k) {
        Random random(seed, 0x100 + static_cast<uint64_t>(k));
        CameraSetup cam;
        cam.index = k;
        cam.fileName = k == 0 ? "output_master.mkv" : "output_sub_" + std::to_string(k) + ".mkv";
        // The sum lies between 1000000000 and 9999999999, so the serial is always 12 digits long.
        cam.serial = "00" + std::to_string(1000000000ull + random.next() % 9000000000ull);
        cam.syncMode = k == 0 ? K4A_WIRED_SYNC_MODE_MASTER : K4A_WIRED_SYNC_MODE_SUBORDINATE;
        cam.subordinateDelayUsec = delayStepUsec * static_cast<uint32_t>(k);

        // Calibration as the device stores it; the generator then uses exactly what a reader
        // gets back from the JSON.
        k4a::CalibrationData data;
        for (int i = 0; i < 14; ++i) {
            data.depth.parameters[i] = baseDepth[i];
            data.color.parameters[i] = baseColor[i];
        }
        jitterIntrinsics(data.depth.parameters, random);
        jitterIntrinsics(data.color.parameters, random);
        data.depth.metricRadius = depthMetricRadius;
        data.color.metricRadius = 0; // not estimated, as on real devices
        data.depth.sensorWidth = data.depth.sensorHeight = 1024;
        data.color.sensorWidth = 4096;
        data.color.sensorHeight = 3072;
        // Colour = R depth + t: the depth camera looks about 6 degrees further down.
        const Mat3 tilt = Mat3::rotationX(static_cast<float>((-6.0 + random.uniform(-0.3, 0.3)) * pi / 180)) *
                          Mat3::rotationY(static_cast<float>(random.uniform(-0.1, 0.1) * pi / 180)) *
                          Mat3::rotationZ(static_cast<float>(random.uniform(-0.1, 0.1) * pi / 180));
        // The matrix is held as columns while the calibration wants rows, hence columns[c][r] for
        // element r * 3 + c.
        const Vec3 columns[3] = {tilt.c0, tilt.c1, tilt.c2};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                data.color.rotation[r * 3 + c] = columns[c][r];
        data.color.translation[0] = static_cast<float>(-0.0321 + random.uniform(-0.0005, 0.0005));
        data.color.translation[1] = static_cast<float>(-0.0022 + random.uniform(-0.0005, 0.0005));
        data.color.translation[2] = static_cast<float>(0.0039 + random.uniform(-0.0005, 0.0005));
        data.serialId = cam.serial;
        cam.calibrationJson = k4a::CalibrationJson::serialize(data);
        std::string parseError;
        const auto calibration =
            k4a::CalibrationJson::parse(cam.calibrationJson, K4A_DEPTH_MODE_NFOV_UNBINNED, resolution, &parseError);
        if (!calibration) {
            *error = "camera " + std::to_string(k) + ": generated calibration does not read back: " + parseError;
            return std::nullopt;
        }
        cam.calibration = *calibration;

        // Placement: evenly around the origin, each a little off its ideal spot.
        const double angle = 2 * pi * k / maxCameras + random.uniform(-2, 2) * pi / 180;
        const double radius = 2.2 + random.uniform(-0.06, 0.06);
        // Angle 0 lies on the negative z axis. The step is a seventh of a circle whatever the
        // count, so three cameras stand near 0, 51 and 103 degrees and not all the way round.
        const double eye[3] = {radius * std::sin(angle), heights[k] + random.uniform(-0.03, 0.03),
                               -radius * std::cos(angle)};
        const double aim[3] = {random.uniform(-0.06, 0.06), 0.95 + random.uniform(-0.06, 0.06),
                               random.uniform(-0.06, 0.06)};
        // Camera axes: z towards the aim point, y down, x right (z cross world up).
        double z[3] = {aim[0] - eye[0], aim[1] - eye[1], aim[2] - eye[2]};
        // Neither this length nor xl can be zero: the eye is at least 2.14 m from the vertical
        // axis and the aim point stays within 0.06 m of it in x and z.
        const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& v : z)
            v /= zl;
        double x[3] = {-z[2], 0, z[0]}; // z x (0, 1, 0)
        const double xl = std::sqrt(x[0] * x[0] + x[2] * x[2]);
        x[0] /= xl;
        x[2] /= xl;
        // z cross x needs no normalising, as both are unit vectors at right angles.
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        const double roll = random.uniform(-1.2, 1.2) * pi / 180;
        const double cr = std::cos(roll), sr = std::sin(roll);
        for (int r = 0; r < 3; ++r) {
            // The roll turns x and y about the viewing direction by up to 1.2 degrees; the rotated
            // axes become the columns and the eye the fourth column.
            cam.trafo[r * 4 + 0] = x[r] * cr + y[r] * sr;
            cam.trafo[r * 4 + 1] = -x[r] * sr + y[r] * cr;
            cam.trafo[r * 4 + 2] = z[r];
            cam.trafo[r * 4 + 3] = eye[r];
        }
        // Rounding must come before frameOf, so that the images are rendered with the very pose
        // the configuration file carries.
        for (double& v : cam.trafo)
            v = std::round(v * 1e7) / 1e7;
        cam.trafo[12] = cam.trafo[13] = cam.trafo[14] = 0;
        cam.trafo[15] = 1;
        cam.colorFrame = frameOf(cam.trafo, nullptr);
        cam.depthFrame =
            frameOf(cam.trafo, &cam.calibration.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR]);

        const double exposure = 1.0 + random.uniform(-0.06, 0.06);
        // Green carries the exposure alone, while red and blue differ from it by up to 4 percent:
        // exposure 1.05 and a red factor of 0.98 give a red gain of 1.029.
        cam.colorGain = {static_cast<float>(exposure * (1.0 + random.uniform(-0.04, 0.04))),
                         static_cast<float>(exposure),
                         static_cast<float>(exposure * (1.0 + random.uniform(-0.04, 0.04)))};

        cam.hasColor.assign(static_cast<size_t>(frames), true);
        // Takes of one or two frames keep all their colour images. With two cameras and three
        // frames, camera 1 loses frames 0 and 1 and still has frame 2.
        if (frames >= 3) {
            if (k == 1)
                cam.hasColor[0] = false;
            if (k == 4)
                cam.hasColor[0] = cam.hasColor[1] = false;
            if (k == (count >= 3 ? 2 : count - 1))
                cam.hasColor[static_cast<size_t>(frames / 2)] = false;
        }
        // The jitter of -15 to 15 us comes from a hash, not from the stream, so the number of
        // frames does not change the draw for the lead below.
        for (int n = 0; n < frames; ++n) {
            const uint64_t depth = rig.sceneStartUsec_ + frameOffsetUsec(n) + cam.subordinateDelayUsec;
            // Colour exposures end a few microseconds off the depth capture.
            const int64_t jitter = static_cast<int64_t>(Random::hash(seed, 0x200 + k, n) % 31) - 15;
            // Both lists get an entry even where hasColor is false, so they stay indexed by frame
            // number.
            cam.depthTimestampsUsec.push_back(depth);
            cam.colorTimestampsUsec.push_back(static_cast<uint64_t>(static_cast<int64_t>(depth) + jitter));
        }
        // The file starts a little before its first capture, at a different moment per camera.
        const uint64_t lead = 190000 + 41000 * static_cast<uint64_t>(k) + random.next() % 15000;
        // Reads the timestamp lists and hasColor, so they must be filled by now. With at least one
        // frame the subtraction cannot wrap: the lead stays below 0.46 s and the scene starts at 3
        // s or later.
        cam.startOffsetUsec = cam.firstTimestampUsec() - lead;
        rig.cameras_.push_back(std::move(cam));
    }
    return rig;
}
