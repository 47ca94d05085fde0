// What state a technique's frame leaves for the overlays and the GUI drawn after it.
#include "VeltrixTestSupport.h"

#include "gl/GLStateScope.h"
#include "render/Renderer.h"

#include "support/TestClouds.h"

#include <algorithm>

using namespace veltrix_test;

// The splats and the mesh put back every binding and switch they change (the program, the
// textures of their units, the point size ...), also when a cloud carries a colour image.
TEST(LeftState, SplatsAndMeshLeaveTheStateAsTheyFoundIt)
{
    GLContext context(96, 64);
    ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
    for (int technique : {0, 1}) {
        SCOPED_TRACE(techniqueNames[size_t(technique)]);
        std::shared_ptr<Renderer> renderer = createRenderer(technique);
        auto cloud = planeFrame(1.0f, 40, 160, 220, {200, 150, 440, 420});
        cloud->modelMatrix = cameraPose();
        const uint8_t left[3] = {10, 20, 30}, right[3] = {200, 100, 50};
        attachColorImage(*cloud, 64, 48, left, right);
        renderer->setPointClouds({cloud, planeFrame(1.1f, 90, 90, 200)});
        Renderer::prepareView(10, 6, 70, 50);
        glActiveTexture(GL_TEXTURE4);
        const GLStateScope::State found = GLStateScope::State::current();
        renderer->render(OrbitCamera::projectionMatrix(70.0f / 50.0f), viewerAtCamera());
        EXPECT_EQ(GLStateScope::State::current(), found);
        GLint program = -1, activeTexture = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(activeTexture, GL_TEXTURE4);
        glActiveTexture(GL_TEXTURE0);
        // A frame that drew nothing would change nothing either.
        std::vector<uint8_t> rgb(size_t(96) * 64 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 96, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        int drawn = 0;
        for (size_t i = 0; i < rgb.size(); i += 3)
            drawn += rgb[i] > 140 || rgb[i + 2] < 110;
        EXPECT_GT(drawn, 100);
    }
}

namespace {

class VeltrixTarget : public VeltrixFixture {};

} // namespace

// Veltrix merges into whichever framebuffer the caller bound (a screenshot or a test's
// offscreen target), not always into the window's.
TEST_F(VeltrixTarget, TheMergeDrawsIntoTheCallersFramebuffer)
{
    // One camera and no colour balance: two frames of the same scene draw the same.
    renderer->balanceCameraColours = false;
    auto cloud = planeFrame(1.0f, 40, 160, 220);
    cloud->modelMatrix = cameraPose();
    renderer->setPointClouds({cloud});
    const std::vector<uint8_t> inWindow = frame(viewerAtCamera());
    ASSERT_LT(count(inWindow, isBackground), windowWidth * windowHeight / 2) << "the plane fills the view";

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    OffscreenTarget target(windowWidth, windowHeight);
    Renderer::prepareView(0, 0, windowWidth, windowHeight, target.fbo.get());
    renderer->render(OrbitCamera::projectionMatrix(float(windowWidth) / float(windowHeight)), viewerAtCamera());
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target.fbo.get());

    const std::vector<uint8_t> rgba = target.read();
    std::vector<uint8_t> inTarget;
    for (size_t i = 0; i < rgba.size(); i += 4)
        inTarget.insert(inTarget.end(), rgba.begin() + long(i), rgba.begin() + long(i) + 3);
    EXPECT_EQ(inTarget, inWindow);
    const std::vector<uint8_t> window = readRgb();
    EXPECT_EQ(std::count(window.begin(), window.end(), uint8_t(0)), long(window.size())) << "the window stays black";
}
