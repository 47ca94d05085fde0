#pragma once

#include "gl/GLWindow.h"

#include <cstdint>
#include <string>
#include <vector>

// A hidden window whose default framebuffer is the image: renderers draw into framebuffer 0
// as in the viewer, and the result is read back. Needs an X display (Xvfb will do).
class HeadlessView {
public:
    HeadlessView(int width, int height);

    bool valid() const { return window.valid(); }
    const std::string& error() const { return window.error(); }
    int width() const { return w; }
    int height() const { return h; }

    // RGB rows, top first, of the back buffer.
    std::vector<uint8_t> readRgb() const;
    // Window depth values in [0, 1] rows top first (1 where nothing was drawn).
    std::vector<float> readDepth() const;

private:
    GLWindow window;
    int w, h;
};
