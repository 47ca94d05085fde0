#include "HeadlessView.h"

#include "gl/GL.h"

#include <GLFW/glfw3.h>

#include <cstring>

HeadlessView::HeadlessView(int width, int height) : w(width), h(height)
{
    if (!glfwInit()) {
        problem = "cannot start GLFW (no X display? run under Xvfb)";
        return;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    window = glfwCreateWindow(width, height, "veltrix-render", nullptr, nullptr);
    if (!window) {
        problem = "cannot create a " + std::to_string(width) + " x " + std::to_string(height) + " GL 3.3 window";
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window);
    if (!gladLoadGL(glfwGetProcAddress)) {
        problem = "cannot load the OpenGL 3.3 entry points";
        glfwDestroyWindow(window);
        window = nullptr;
        glfwTerminate();
        return;
    }
    glfwSwapInterval(0);
}

HeadlessView::~HeadlessView()
{
    if (window) {
        glfwDestroyWindow(window);
        glfwTerminate();
    }
}

namespace {

template <typename T> void flipRows(std::vector<T>& data, size_t rowLength, int rows)
{
    std::vector<T> row(rowLength);
    for (int y = 0; y < rows / 2; ++y) {
        T* a = &data[size_t(y) * rowLength];
        T* b = &data[size_t(rows - 1 - y) * rowLength];
        std::memcpy(row.data(), a, rowLength * sizeof(T));
        std::memcpy(a, b, rowLength * sizeof(T));
        std::memcpy(b, row.data(), rowLength * sizeof(T));
    }
}

} // namespace

std::vector<uint8_t> HeadlessView::readRgb() const
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    flipRows(rgb, size_t(w) * 3, h);
    return rgb;
}

std::vector<float> HeadlessView::readDepth() const
{
    std::vector<float> depth(size_t(w) * h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    flipRows(depth, size_t(w), h);
    return depth;
}
