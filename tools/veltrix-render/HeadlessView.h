#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

// A hidden window whose default framebuffer is the image: renderers draw into framebuffer 0
// as in the viewer, and the result is read back. Needs an X display (Xvfb will do).
class HeadlessView {
public:
    HeadlessView(int width, int height);
    ~HeadlessView();
    HeadlessView(const HeadlessView&) = delete;
    HeadlessView& operator=(const HeadlessView&) = delete;

    bool valid() const { return window != nullptr; }
    const std::string& error() const { return problem; }
    int width() const { return w; }
    int height() const { return h; }

    // RGB rows, top first, of the back buffer.
    std::vector<uint8_t> readRgb() const;
    // Window depth values in [0, 1] rows top first (1 where nothing was drawn).
    std::vector<float> readDepth() const;

private:
    GLFWwindow* window = nullptr;
    std::string problem;
    int w, h;
};
