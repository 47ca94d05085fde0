/*
 * Reads the colour and depth of the hidden window's framebuffer into vectors, turning OpenGL's
 * bottom-first rows top first. Read before any buffer swap, which leaves the back buffer
 * undefined.
 */
#include "HeadlessView.h"

#include "gl/GL.h"

#include <GLFW/glfw3.h>

#include <cstring>

HeadlessView::HeadlessView(int width, int height) : window(width, height, "veltrix-render"), w(width), h(height)
{
    // Swaps need not wait for a display refresh; GLFW needs a current context for this call.
    if (window.valid())
        glfwSwapInterval(0);
}

namespace {

template <typename T>
void flipRows(std::vector<T>& data, size_t rowLength, int rows)
{
    std::vector<T> row(rowLength);
    // With 5 rows, 0 and 4 then 1 and 3 swap; row 2 stays.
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
    // The default alignment of 4 would pad a 5-pixel row from 15 to 16 bytes and overrun the
    // vector.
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
