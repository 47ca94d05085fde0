// What state a technique's frame leaves for the overlays and the GUI drawn after it.
#include "VeltrixTestSupport.h"

#include "gl/GLStateScope.h"
#include "render/Renderer.h"

#include "support/TestClouds.h"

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
