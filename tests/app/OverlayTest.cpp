/*
 * Draws the viewer's overlays (the coordinate axes and the camera markers) over a grey back buffer
 * and reads the pixels back. The fixture starts a MainLoop, and draw clears, lets a test set GL
 * state, calls drawOverlays and returns the picture. project works out with the same matrices
 * where a world point lands, and colourNear looks for a colour there. Clouds reach the loop
 * through publishedClouds, which is written while holding renderSemaphore. The last test compares
 * whole pictures drawn under differing GL states and checks that each state is left as found.
 */
#include "app/MainLoop.h"

#include "support/TestSources.h"

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/GLStateScope.h"
#include "render/Renderer.h"
#include "support/GLDebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 320, H = 240;

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test draws without a
        // running loop.
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, W, H, 0}), 0) << "no display?";
        gl_debug_output::enable();
    }

    // The overlays over the viewer's grey, after `state` (the state a technique left) if given.
    std::vector<uint8_t> draw(const OrbitCamera& camera, const std::function<void()>& state = {})
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        // Grey reads back as about 128 in each channel, which is neither above 200 nor below 60,
        // so the background never counts as an axis or marker colour.
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Runs after the clear and directly before the overlays, so that they meet exactly the
        // state the test asked for.
        if (state)
            state();
        loop.drawOverlays(OrbitCamera::projectionMatrix(float(W) / H), camera.viewMatrix());
        std::vector<uint8_t> pixels(size_t(W) * H * 4);
        // The frame is not swapped, so the overlays are still in the back buffer.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static bool project(const OrbitCamera& camera, float x, float y, float z, int& px, int& py)
    {
        const Vec4 c = OrbitCamera::projectionMatrix(float(W) / H) * camera.viewMatrix() * Vec4{x, y, z, 1};
        // Maps -1..1 to pixels, so the centre of the view is (160, 120). Rows count from the
        // bottom, as glReadPixels delivers them. Points behind the eye (w not above 0) or within 2
        // pixels of the border are refused.
        px = int((c.x / c.w + 1) * 0.5f * W);
        py = int((c.y / c.w + 1) * 0.5f * H);
        return c.w > 0 && px >= 2 && py >= 2 && px < W - 2 && py < H - 2;
    }

    // Whether a pixel near (px, py) is mostly `channel` (0 red, 1 green, 2 blue).
    static bool colourNear(const std::vector<uint8_t>& pixels, int px, int py, int channel, int radius = 2)
    {
        for (int y = py - radius; y <= py + radius; ++y)
            for (int x = px - radius; x <= px + radius; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
                // The remainder picks the two other channels: for blue (2) these are 3 % 3 = 0 and
                // 4 % 3 = 1.
                if (p[channel] > 200 && p[(channel + 1) % 3] < 60 && p[(channel + 2) % 3] < 60)
                    return true;
            }
        return false;
    }

    // Seven camera markers close enough to show their faces, published as the processing
    // thread would.
    PointCloudSet publishRing()
    {
        PointCloudSet clouds;
        for (int i = 0; i < 7; ++i) {
            auto cloud = makeCloud(1, 1);
            // Seven steps of 0.9 end at 5.4, short of a full turn of 6.28, so no two markers share
            // a place; the height grows from 0.05 to 0.23.
            const float angle = float(i) * 0.9f;
            Mat4 turn = Mat4::identity();
            // A turn about the y axis, written column first, so that the markers face different
            // ways and show different faces.
            turn(0, 0) = turn(2, 2) = std::cos(angle);
            turn(0, 2) = -std::sin(angle);
            turn(2, 0) = std::sin(angle);
            cloud->modelMatrix =
                Mat4::translation(0.25f * std::cos(angle), 0.05f + 0.03f * float(i), 0.25f * std::sin(angle)) * turn;
            clouds.push_back(cloud);
        }
        // The semaphore serves as the lock on publishedClouds, so wait and notify must stay paired
        // around the assignment.
        loop.renderSemaphore.wait();
        loop.publishedClouds = clouds;
        loop.renderSemaphore.notify();
        return clouds;
    }

    MainLoop loop;
};

} // namespace

TEST_F(OverlayTest, AxesAreRedGreenBlueAlongXYZWithoutAnySource)
{
    OrbitCamera camera;
    camera.yaw = 0.7f;
    camera.pitch = -0.5f;
    camera.distance = 0.35f;
    // Close to the origin and slightly off it, so that the points 0.06 along x, y and z all fall
    // inside the view, apart from each other.
    camera.target[0] = camera.target[1] = camera.target[2] = 0.03f;
    const auto pixels = draw(camera);
    const float along[3][3] = {{0.06f, 0, 0}, {0, 0.06f, 0}, {0, 0, 0.06f}};
    for (int axis = 0; axis < 3; ++axis) {
        int px = 0, py = 0;
        ASSERT_TRUE(project(camera, along[axis][0], along[axis][1], along[axis][2], px, py));
        EXPECT_TRUE(colourNear(pixels, px, py, axis)) << "axis " << axis << " at " << px << "," << py;
    }
}

TEST_F(OverlayTest, OneRedMarkerAtEachCamerasPose)
{
    PointCloudSet clouds;
    for (int i = 0; i < 7; ++i) {
        auto cloud = makeCloud(1, 1);
        const float angle = float(i) * 0.9f;
        cloud->modelMatrix = Mat4::translation(1.2f * std::cos(angle), 0.8f + 0.1f * float(i), 1.2f * std::sin(angle));
        clouds.push_back(cloud);
    }
    loop.renderSemaphore.wait();
    loop.publishedClouds = clouds;
    loop.renderSemaphore.notify();

    OrbitCamera camera;
    camera.pitch = -1.2f; // from above, so that no marker hides another
    camera.distance = 4.0f;
    const auto pixels = draw(camera);
    for (int i = 0; i < 7; ++i) {
        int px = 0, py = 0;
        const Mat4& m = clouds[size_t(i)]->modelMatrix;
        // Column 3 of the model matrix is its translation, the place of the camera.
        ASSERT_TRUE(project(camera, m(3, 0), m(3, 1), m(3, 2), px, py));
        EXPECT_TRUE(colourNear(pixels, px, py, 0, 3)) << "marker " << i << " at " << px << "," << py;
    }
}

// The overlays draw the same over whatever state the technique before them left, and leave
// that state as they found it. The picture they must give is theirs after Veltrix as it
// used to end its frames (back faces culled); the other states are each a switch another
// caller may leave set.
TEST_F(OverlayTest, TheOverlaysSetTheStateTheyDrawInAndLeaveTheCallersAsFound)
{
    publishRing();
    OrbitCamera camera;
    camera.yaw = 0.4f;
    camera.pitch = -0.6f;
    camera.distance = 0.7f;
    const auto mainLoop = [] { Renderer::prepareView(0, 0, W, H); };
    const auto reference = draw(camera, [&] {
        mainLoop();
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    });
    // Counts red pixels in the reference; without this check an empty picture would match other
    // empty pictures and the comparison below would prove nothing.
    int marked = 0;
    for (size_t i = 0; i < reference.size(); i += 4)
        marked += reference[i] > 200 && reference[i + 1] < 60 && reference[i + 2] < 60;
    ASSERT_GT(marked, 200) << "the markers fill part of the view";

    // Kept outside the cases because their functions refer to these objects and run later, in the
    // loop below.
    const auto program = std::make_unique<Shader>("./shader/splats/splats.vert", "./shader/splats/splats.frag");
    const GLObject vertexArray(GLObject::Kind::vertexArray), texture(GLObject::Kind::texture);
    struct Case {
        const char* name;
        std::function<void()> state;
    };
    const Case cases[] = {
        {"the main loop's (face culling off)", mainLoop},
        {"front faces culled",
         [&] {
             mainLoop();
             glEnable(GL_CULL_FACE);
             glCullFace(GL_FRONT);
         }},
        {"no depth test",
         [&] {
             mainLoop();
             glDisable(GL_DEPTH_TEST);
         }},
        {"adding blend",
         [&] {
             mainLoop();
             glBlendFunc(GL_ONE, GL_ONE);
         }},
        {"another program, vertex array and texture bound",
         [&] {
             mainLoop();
             program->use();
             glBindVertexArray(vertexArray.get());
             glActiveTexture(GL_TEXTURE3);
             glBindTexture(GL_TEXTURE_2D, texture.get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLStateScope::State found;
        // The state is recorded as the last step before drawOverlays, so it includes what the case
        // has just changed.
        const auto pixels = draw(camera, [&] {
            c.state();
            found = GLStateScope::State::current();
        });
        EXPECT_EQ(GLStateScope::State::current(), found) << "the caller's state is left as found";
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            differing += pixels[i] != reference[i];
        EXPECT_EQ(differing, 0u);
        // Puts the program, vertex array and active unit back, so that one case's bindings do not
        // carry over into the next.
        glUseProgram(0);
        glBindVertexArray(0);
        glActiveTexture(GL_TEXTURE0);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
