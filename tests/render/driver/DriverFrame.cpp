// Renders one small frame of a synthetic one-camera scene with one technique and writes it as
// a binary PPM, so a test can run it under different GL drivers (GALLIUM_DRIVER) and compare.
//   driver-frame TECHNIQUE OUT.ppm
// Exit 0 when written; 1 with a line on stderr otherwise, also on any GL error.
#include "app/OrbitCamera.h"
#include "gl/GL.h"
#include "gl/GLWindow.h"
#include "render/Renderer.h"
#include "render/Veltrix.h"

#include "support/TestClouds.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int width = 160, height = 90;
int glErrors = 0;

void GLAD_API_PTR onMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*)
{
    if (type == GL_DEBUG_TYPE_ERROR) {
        ++glErrors;
        std::fprintf(stderr, "driver-frame: GL error: %s\n", message);
    }
}

// A striped wall 1.6 m in front of the camera and a flat board 1.1 m away in the middle,
// colours stored blue, green, red as the cameras deliver them, seen by a camera of
// cameraWidth x cameraHeight pixels with the field of view of the 640 x 576 mode.
std::shared_ptr<OrganizedPointCloud> scene(int cameraWidth, int cameraHeight)
{
    auto cloud = makeCloud(cameraWidth, cameraHeight); // every point and colour set below
    const size_t n = size_t(cameraWidth) * cameraHeight;
    auto rays = std::make_shared<std::vector<float>>(n * 2);
    const float focal = 500.0f * float(cameraWidth) / 640.0f;
    for (int y = 0; y < cameraHeight; ++y)
        for (int x = 0; x < cameraWidth; ++x) {
            const size_t i = size_t(y) * cameraWidth + x;
            const float rx = (float(x) + 0.5f - cameraWidth / 2) / focal,
                        ry = (float(y) + 0.5f - cameraHeight / 2) / focal;
            (*rays)[i * 2] = rx;
            (*rays)[i * 2 + 1] = ry;
            const int u = x * 640 / cameraWidth, v = y * 576 / cameraHeight; // in the 640 x 576 grid
            const bool board = u >= 240 && u < 400 && v >= 200 && v < 380;
            const float z = board ? 1.1f : 1.6f;
            float* p = &cloud->positions[i * 4];
            p[0] = rx * z;
            p[1] = ry * z;
            p[2] = z;
            p[3] = 1.0f;
            uint8_t* c = &cloud->colors[i * 4];
            const bool stripe = (u / 40 + v / 48) % 2 == 0;
            c[0] = board ? 40 : uint8_t(stripe ? 220 : 60);
            c[1] = board ? 200 : uint8_t(80 + v / 4);
            c[2] = board ? 240 : uint8_t(stripe ? 50 : 200);
            c[3] = 255;
        }
    cloud->imageTo3DLookup = rays;
    // The camera at (0, 1, -1) looking along +z, turned half a turn about its axis.
    Mat4 pose = Mat4::identity();
    pose(0, 0) = -1.0f;
    pose(1, 1) = -1.0f;
    pose(3, 1) = 1.0f;
    pose(3, 2) = -1.0f;
    cloud->modelMatrix = pose;
    return cloud;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "driver-frame: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: driver-frame TECHNIQUE OUT.ppm");
    const int technique = std::atoi(argv[1]);
    const GLWindow window(width, height, "driver-frame", false, true);
    if (!window.valid())
        return fail(window.error());
    if (GLAD_GL_KHR_debug) {
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(onMessage, nullptr);
    }
    std::fprintf(stderr, "driver-frame: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    {
        const std::shared_ptr<Renderer> renderer = createRenderer(technique);
        if (!renderer)
            return fail("no technique " + std::string(argv[1]));
        // A second rasteriser is slow: the splats and the mesh take any camera size and get a
        // quarter of the mode's in each direction (still far more points than one vertex batch);
        // Veltrix needs the mode's grid and gets its smallest smoothing kernel instead.
        auto* veltrix = dynamic_cast<Veltrix*>(renderer.get());
        if (veltrix)
            veltrix->kernelRadius = 3.0f;
        renderer->setPointClouds({veltrix ? scene(640, 576) : scene(160, 144)});
        // The main loop's state around a renderer.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, width, height);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        renderer->render(OrbitCamera::projectionMatrix(float(width) / float(height)),
                         Mat4::translation(0.0f, -1.0f, 1.0f));
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    }
    if (glErrors)
        return fail(std::to_string(glErrors) + " GL errors");

    std::ofstream out(argv[2], std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    return out ? 0 : fail(std::string("cannot write ") + argv[2]);
}
