#pragma once

// Synthetic 640 x 576 camera frames and a window-backed GL fixture for the Veltrix tests.
// The renderer draws into the default framebuffer, so the fixture's hidden window is the
// render target.
#include "render/Veltrix.h"

#include "app/OrbitCamera.h"

#include "support/GLContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltrix_test {

constexpr int cameraWidth = 640, cameraHeight = 576;
constexpr float focal = 500.0f;

// A pinhole ray table, (x/z, y/z) per pixel.
inline std::shared_ptr<const std::vector<float>> rayTable()
{
    static const auto table = [] {
        auto t = std::make_shared<std::vector<float>>(size_t(cameraWidth) * cameraHeight * 2);
        for (int r = 0; r < cameraHeight; ++r)
            for (int c = 0; c < cameraWidth; ++c) {
                (*t)[(size_t(r) * cameraWidth + c) * 2] = (float(c) + 0.5f - cameraWidth / 2) / focal;
                (*t)[(size_t(r) * cameraWidth + c) * 2 + 1] = (float(r) + 0.5f - cameraHeight / 2) / focal;
            }
        return t;
    }();
    return table;
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = cameraWidth, y1 = cameraHeight; // [x0, x1) x [y0, y1)
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// An empty frame: no point has depth, no pixel has colour.
inline std::shared_ptr<OrganizedPointCloud> emptyFrame()
{
    auto cloud = std::make_shared<OrganizedPointCloud>();
    cloud->width = cameraWidth;
    cloud->height = cameraHeight;
    const size_t n = size_t(cameraWidth) * cameraHeight;
    cloud->positions.reset(new float[n * 4]());
    cloud->colors.reset(new uint8_t[n * 4]());
    for (size_t i = 0; i < n; ++i)
        cloud->positions[i * 4 + 3] = 1.0f;
    cloud->imageTo3DLookup = rayTable();
    return cloud;
}

// Sets pixel (x, y) to the point at depth z on its ray, colour BGR(A 255).
inline void setPixel(OrganizedPointCloud& cloud, int x, int y, float z, uint8_t b, uint8_t g, uint8_t r)
{
    const size_t i = size_t(y) * cameraWidth + x;
    const auto& rays = *rayTable();
    float* p = &cloud.positions[i * 4];
    p[0] = rays[i * 2] * z;
    p[1] = rays[i * 2 + 1] * z;
    p[2] = z;
    p[3] = 1.0f;
    uint8_t* c = &cloud.colors[i * 4];
    c[0] = b;
    c[1] = g;
    c[2] = r;
    c[3] = 255;
}

inline void clearPixel(OrganizedPointCloud& cloud, int x, int y)
{
    const size_t i = size_t(y) * cameraWidth + x;
    std::fill(&cloud.positions[i * 4], &cloud.positions[i * 4] + 3, 0.0f);
    std::fill(&cloud.colors[i * 4], &cloud.colors[i * 4] + 4, uint8_t(0));
}

// A plane facing the camera at depth z over `area`, one colour.
inline std::shared_ptr<OrganizedPointCloud> planeFrame(float z, uint8_t b, uint8_t g, uint8_t r, Rect area = {})
{
    auto cloud = emptyFrame();
    for (int y = area.y0; y < area.y1; ++y)
        for (int x = area.x0; x < area.x1; ++x)
            setPixel(*cloud, x, y, z, b, g, r);
    return cloud;
}

// Places camera frames in the world so that the default clip box holds them: the camera
// sits at (0, 1, -1) looking along +z, turned half a turn about its axis (its x and y axes,
// right and down, become world -x and up).
inline Mat4 cameraPose()
{
    Mat4 m = Mat4::identity();
    m(0, 0) = -1.0f;
    m(1, 1) = -1.0f;
    m(3, 1) = 1.0f;
    m(3, 2) = -1.0f;
    return m;
}

// The viewer at the camera's place, looking the same way (view space +z forward).
inline Mat4 viewerAtCamera()
{
    return Mat4::translation(0.0f, -1.0f, 1.0f);
}

// The main loop's frames into the default framebuffer (Renderer::prepareView).
class VeltrixFixture : public ::testing::Test {
protected:
    static constexpr int windowWidth = 96, windowHeight = 64;

    VeltrixFixture() : context(windowWidth, windowHeight) {}

    void SetUp() override
    {
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        renderer = std::make_shared<Veltrix>();
        ASSERT_TRUE(renderer->blendingShader.valid && renderer->separateRenderingShader.valid &&
                    renderer->mlsShader.valid && renderer->holeFillingShader.valid);
    }

    // One main-loop frame into the view (x, y, w, h); returns the window's RGB, bottom row first.
    std::vector<uint8_t> frame(const Mat4& view, int x = 0, int y = 0, int w = windowWidth, int h = windowHeight)
    {
        Renderer::prepareView(x, y, w, h);
        renderer->render(OrbitCamera::projectionMatrix(float(w) / float(h)), view);
        return readRgb();
    }

    static std::vector<uint8_t> readRgb()
    {
        std::vector<uint8_t> rgb(size_t(windowWidth) * windowHeight * 3);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, windowWidth, windowHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }

    static std::vector<float> readDepth()
    {
        std::vector<float> depth(size_t(windowWidth) * windowHeight);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, windowWidth, windowHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        return depth;
    }

    static const uint8_t* at(const std::vector<uint8_t>& rgb, int x, int y)
    {
        return &rgb[(size_t(y) * windowWidth + x) * 3];
    }
    static bool isBackground(const uint8_t* p)
    {
        return p[0] >= 126 && p[0] <= 129 && p[1] >= 126 && p[1] <= 129 && p[2] >= 126 && p[2] <= 129;
    }
    static int count(const std::vector<uint8_t>& rgb, bool (*test)(const uint8_t*))
    {
        int n = 0;
        for (size_t i = 0; i < rgb.size(); i += 3)
            n += test(&rgb[i]);
        return n;
    }

    // A float texture of the renderer read back (channels 1 to 4).
    static std::vector<float> readTexture(GLuint texture, int channels)
    {
        static const GLenum formats[5] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        std::vector<float> data(size_t(w) * h * channels);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, formats[channels], GL_FLOAT, data.data());
        return data;
    }

    GLContext context;
    std::shared_ptr<Veltrix> renderer;
};

} // namespace veltrix_test
