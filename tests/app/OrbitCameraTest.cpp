/*
 * Drives an OrbitCamera frame by frame with made-up mouse input and compares its yaw, pitch,
 * distance, target and matrices with numbers worked out by hand. A drag is a series of update
 * calls: the camera keeps the last mouse position, so a test first places or presses the mouse and
 * then moves it. The later tests check the projection's entries and the way back from an eye pose
 * to orbit values. No window or GL context is created here.
 */
#include "app/OrbitCamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The view matrix takes world points to view space, where the eye is the origin, so its inverse
// takes the origin back to the eye's place in the world.
Vec4 eyeOf(const OrbitCamera& camera)
{
    return invertOrIdentity(camera.viewMatrix()) * Vec4{0, 0, 0, 1};
}

// Bit values, so that `held & left` is also true for both (3 = 1 | 2).
enum Held { none = 0, left = 1, middle = 2, both = 3 };

// The mouse at (x, y) with the buttons held.
OrbitCameraInput at(float x, float y, Held held = none)
{
    OrbitCameraInput in;
    in.mouseX = x;
    in.mouseY = y;
    in.leftDown = held & left;
    in.middleDown = held & middle;
    return in;
}

} // namespace

TEST(OrbitCamera, StartViewSitsAboveAndBesideTheTarget)
{
    OrbitCamera camera;
    const Vec4 eye = eyeOf(camera);
    // From yaw -0.628, pitch -0.2, distance 2.6 and a target 0.9 high: y = 0.9 + 2.6 sin 0.2 =
    // 1.417, x = -2.6 cos 0.2 sin 0.628 = -1.498, z = -2.6 cos 0.2 cos 0.628 = -2.062.
    EXPECT_NEAR(eye.x, -1.498f, 1e-3f);
    EXPECT_NEAR(eye.y, 1.417f, 1e-3f);
    EXPECT_NEAR(eye.z, -2.062f, 1e-3f);
    // The target lands on the view axis at the orbit distance.
    const Vec4 t = camera.viewMatrix() * Vec4{0, 0.9f, 0, 1};
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    EXPECT_NEAR(t.z, 2.6f, 1e-5f);
}

TEST(OrbitCamera, LeftDragTurnsOneRadianPerHundredPixels)
{
    OrbitCamera camera;
    // The press frame sets the starting point; the 100 pixels to the next frame are one radian,
    // added to the yaw and taken from the pitch.
    camera.update(at(200, 200, left));
    camera.update(at(300, 300, left));
    EXPECT_NEAR(camera.yaw, -0.62831855f + 1.0f, 1e-5f);
    EXPECT_NEAR(camera.pitch, -0.2f - 1.0f, 1e-5f);
    EXPECT_EQ(camera.lastMousePos[0], 300);
}

TEST(OrbitCamera, InputClaimedByTheGuiMovesNothing)
{
    OrbitCamera camera;
    camera.update(at(10, 10));
    // Far from (10, 10), with both buttons down and the wheel turned, so that turning, panning or
    // zooming would show if the claim were ignored.
    OrbitCameraInput in = at(120, 80, both);
    in.wheel = 1;
    in.wantCaptureMouse = true;
    camera.update(in);
    EXPECT_EQ(camera.yaw, -0.62831855f);
    EXPECT_EQ(camera.pitch, -0.2f);
    EXPECT_EQ(camera.distance, 2.6f);
    EXPECT_EQ(camera.target[0], 0);
    // The position is still tracked, so the next free drag starts from here.
    EXPECT_EQ(camera.lastMousePos[0], 120);
}

TEST(OrbitCamera, WheelZoomsByOneFactorPerFrame)
{
    struct Case {
        float wheel;
        float distance;
    };
    // The wheel's sign alone counts: 1 and 7 both give 2.6 * 0.9 = 2.34, while -1 and -0.1 give
    // 2.6 * 1.1 = 2.86. NaN is expected on the zoom-out side, and 0 leaves 2.6.
    for (const Case c :
         {Case{1, 2.34f}, Case{7, 2.34f}, Case{-1, 2.86f}, Case{-0.1f, 2.86f}, Case{NAN, 2.86f}, Case{0, 2.6f}}) {
        OrbitCamera camera;
        OrbitCameraInput in;
        in.wheel = c.wheel;
        camera.update(in);
        EXPECT_NEAR(camera.distance, c.distance, 1e-5f) << "wheel " << c.wheel;
    }
}

TEST(OrbitCamera, MiddleDragPansWithDistanceAndItsRoot)
{
    OrbitCamera camera;
    camera.yaw = camera.pitch = 0;
    // At 4 the distance and its root (2) can be told apart: 100 pixels at 0.002 each give 0.8 with
    // the distance and 0.4 with the root. With yaw and pitch 0 the pan runs along world x and y.
    camera.distance = 4;
    camera.update(at(0, 0, middle));
    camera.update(at(100, 0, middle));
    EXPECT_NEAR(camera.target[0], 0.8f, 1e-5f);
    EXPECT_NEAR(camera.target[1], 0.9f, 1e-5f);
    camera.update(at(100, 100, middle));
    EXPECT_NEAR(camera.target[1], 0.9f + 0.4f, 1e-5f);
    EXPECT_NEAR(camera.target[2], 0, 1e-5f);
}

TEST(OrbitCamera, InvalidMousePositionDoesNotSpinTheCamera)
{
    OrbitCamera camera;
    // Close to the -FLT_MAX that ImGui reports when there is no mouse position; taken as a real
    // move to (100, 100), it would turn the camera by an enormous angle.
    camera.update(at(-3.4e38f, -3.4e38f));
    camera.update(at(100, 100, left));
    EXPECT_EQ(camera.yaw, -0.62831855f);
}

TEST(OrbitCamera, ProjectionEntriesAndMirroredX)
{
    const Mat4 p = OrbitCamera::projectionMatrix(2.0f);
    // The cotangent of 22.5 degrees, so the vertical field of view is 45 degrees. The x entry is
    // divided by the aspect ratio 2 and negated, which mirrors the picture.
    const float f = 2.4142135f;
    EXPECT_NEAR(p(0, 0), -f / 2.0f, 1e-5f);
    EXPECT_NEAR(p(1, 1), f, 1e-5f);
    // With near 0.01 and far 1000 this is 1000.01 / 999.99, and p(3, 2) below is -2 * 1000 * 0.01
    // / 999.99. The column index comes first, so p(2, 3) = 1 makes w the view depth.
    EXPECT_FLOAT_EQ(p(2, 2), 1.0000200f);
    EXPECT_EQ(p(2, 3), 1.0f);
    EXPECT_NEAR(p(3, 2), -0.0200002f, 1e-7f);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!((c == r && c < 3) || (c == 2 && r == 3) || (c == 3 && r == 2))) {
                EXPECT_EQ(p(c, r), 0.0f) << c << "," << r;
            }
        }
    }

    // Looking along +z from yaw = pitch = 0, world +x is on the left, +y up.
    OrbitCamera camera;
    camera.yaw = camera.pitch = 0;
    const Mat4 pv = p * camera.viewMatrix();
    const Vec4 right = pv * Vec4{1, 0.9f, 0, 1};
    const Vec4 up = pv * Vec4{0, 1.9f, 0, 1};
    EXPECT_LT(right.x / right.w, 0);
    EXPECT_GT(up.y / up.w, 0);
    // View depth 0.01 and 1000 map to -1 and 1.
    const Vec4 nearPoint = p * Vec4{0, 0, 0.01f, 1};
    const Vec4 farPoint = p * Vec4{0, 0, 1000, 1};
    EXPECT_NEAR(nearPoint.z / nearPoint.w, -1, 1e-4f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1, 1e-4f);
}

// At a low frame rate the mouse may travel far between two frames and be pressed at the end:
// the frame that sees the press moves nothing, and the drag goes on from the press position.
TEST(OrbitCamera, APressAfterAMoveStartsTheDragWhereThePressIs)
{
    struct Case {
        const char* name;
        Held held;
    };
    for (const Case c : {Case{"left", left}, Case{"middle", middle}, Case{"both", both}}) {
        SCOPED_TRACE(c.name);
        OrbitCamera camera;
        const OrbitCamera start = camera;
        camera.update(at(100, 100));
        const OrbitCameraInput press = at(300, 250, c.held); // moved 200 px, then pressed
        camera.update(press);
        EXPECT_EQ(camera.yaw, start.yaw);
        EXPECT_EQ(camera.pitch, start.pitch);
        EXPECT_EQ(camera.target[0], start.target[0]);
        EXPECT_EQ(camera.target[1], start.target[1]);
        OrbitCameraInput drag = press;
        drag.mouseX += 10;
        camera.update(drag);
        if (c.held & left) {
            EXPECT_NEAR(camera.yaw, start.yaw + 0.1f, 1e-5f);
        } else {
            EXPECT_EQ(camera.yaw, start.yaw);
        }
        // The start yaw is not 0, so a sideways pan may show in x as well as z; the drag must pan
        // exactly when the middle button is among those held.
        EXPECT_EQ(camera.target[0] != start.target[0] || camera.target[2] != start.target[2], (c.held & middle) != 0);
        // Released and pressed again elsewhere: again nothing on the press.
        const float yaw = camera.yaw;
        camera.update(at(500, 500));
        camera.update(press);
        EXPECT_EQ(camera.yaw, yaw);
    }
}

TEST(OrbitCameraLookFrom, TheEyeSitsAtThePoseAndLooksAlongItsAxis)
{
    struct Case {
        float eye[3];
        float forward[3];
    };
    const Case cases[] = {
        {{0, 1, -2}, {0, 0, 1}},         {{1.5f, 0.8f, 0.3f}, {-1, -0.2f, -0.1f}},
        {{-1, 2, 1}, {0.3f, -1, -0.4f}}, {{0, 1, 2}, {0, 0, -1}},
        {{2, 1, 0}, {-1, 0, 0}},         {{0, 0.5f, 0}, {0.2f, 0.9f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.forward[0]) + "," + std::to_string(c.forward[1]) + "," +
                     std::to_string(c.forward[2]));
        OrbitCamera camera;
        camera.lookFrom(c.eye, c.forward, 0.7f);
        const Mat4 view = camera.viewMatrix();
        const Vec4 atEye = view * Vec4{c.eye[0], c.eye[1], c.eye[2], 1};
        EXPECT_NEAR(atEye.x, 0, 1e-4f);
        EXPECT_NEAR(atEye.y, 0, 1e-4f);
        EXPECT_NEAR(atEye.z, 0, 1e-4f);
        // The forward vectors in the cases are not of unit length, so they are normalised here
        // before the point one unit ahead is built and before comparing with eyeAndForward.
        const float n =
            std::sqrt(c.forward[0] * c.forward[0] + c.forward[1] * c.forward[1] + c.forward[2] * c.forward[2]);
        const Vec4 ahead =
            view * Vec4{c.eye[0] + c.forward[0] / n, c.eye[1] + c.forward[1] / n, c.eye[2] + c.forward[2] / n, 1};
        EXPECT_NEAR(ahead.x, 0, 1e-4f);
        EXPECT_NEAR(ahead.y, 0, 1e-4f);
        EXPECT_NEAR(ahead.z, 1, 1e-4f) << "one metre ahead of the eye lies on the view's axis";
        float eye[3], forward[3];
        camera.eyeAndForward(eye, forward);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(eye[i], c.eye[i], 1e-4f);
            EXPECT_NEAR(forward[i], c.forward[i] / n, 1e-4f);
        }
    }
    // A zero vector has no direction and cannot be normalised, so lookFrom must leave the yaw at
    // its start value.
    OrbitCamera unchanged;
    const float eye[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    unchanged.lookFrom(eye, zero);
    EXPECT_EQ(unchanged.yaw, OrbitCamera().yaw);
}
