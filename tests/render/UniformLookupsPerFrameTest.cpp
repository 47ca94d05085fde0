// A frame of every technique sets its uniforms without asking GL where they are: programs
// look their uniforms up once, after linking.
#include "VeltrixTestSupport.h"

#include "render/Renderer.h"

#include <string>

using namespace veltrix_test;

namespace {

// Counts the glGetUniformLocation calls made while alive, passing each on to the driver.
class UniformLookupCounter {
public:
    UniformLookupCounter() : real(glad_glGetUniformLocation)
    {
        calls() = 0;
        driver() = real;
        glad_glGetUniformLocation = counting;
    }
    ~UniformLookupCounter() { glad_glGetUniformLocation = real; }
    UniformLookupCounter(const UniformLookupCounter&) = delete;
    UniformLookupCounter& operator=(const UniformLookupCounter&) = delete;

    int count() const { return calls(); }

private:
    static int& calls()
    {
        static int n = 0;
        return n;
    }
    static PFNGLGETUNIFORMLOCATIONPROC& driver()
    {
        static PFNGLGETUNIFORMLOCATIONPROC f = nullptr;
        return f;
    }
    static GLint GLAD_API_PTR counting(GLuint program, const GLchar* name)
    {
        ++calls();
        return driver()(program, name);
    }

    PFNGLGETUNIFORMLOCATIONPROC real;
};

class UniformLookupsPerFrame : public ::testing::Test {
protected:
    static constexpr int width = 96, height = 64;

    UniformLookupsPerFrame() : context(width, height) {}

    void SetUp() override { ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)"; }

    // Pixels of the view that are not the cleared grey.
    static int drawnPixels()
    {
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        int n = 0;
        for (size_t i = 0; i < rgb.size(); i += 3)
            n += rgb[i] < 120 || rgb[i] > 135 || rgb[i + 1] < 120 || rgb[i + 1] > 135 || rgb[i + 2] < 120 ||
                 rgb[i + 2] > 135;
        return n;
    }

    GLContext context;
};

} // namespace

TEST_F(UniformLookupsPerFrame, NoTechniqueLooksUpAUniformWhileDrawing)
{
    for (int technique = 0; technique < int(techniqueNames.size()); ++technique) {
        SCOPED_TRACE(techniqueNames[size_t(technique)]);
        std::shared_ptr<Renderer> renderer = createRenderer(technique);
        ASSERT_TRUE(renderer);
        // Two cameras, one of them tinted, so that every per-camera and per-element setter runs.
        auto front = planeFrame(1.0f, 40, 160, 220, {200, 150, 440, 420});
        auto side = planeFrame(1.2f, 200, 60, 30, {100, 100, 300, 300});
        front->modelMatrix = side->modelMatrix = cameraPose();
        side->tinted = true;
        side->tint[0] = 1.0f;
        renderer->setPointClouds({front, side});
        const Mat4 projection = OrbitCamera::projectionMatrix(float(width) / height);
        const UniformLookupCounter counter;
        for (int frame = 0; frame < 2; ++frame) {
            Renderer::prepareView(0, 0, width, height);
            renderer->render(projection, viewerAtCamera());
        }
        EXPECT_EQ(counter.count(), 0);
        // Nothing drawn would ask nothing too.
        EXPECT_GT(drawnPixels(), width * height / 10);
    }
}
