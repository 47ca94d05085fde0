#pragma once

// A hidden 64 x 64 window with a 3.3 core context for GL tests (run under Xvfb).
#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/GLWindow.h"

#include "support/GLDebugOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class GLContext : public GLWindow {
public:
    explicit GLContext(int width = 64, int height = 64) : GLWindow(width, height, "test", false, true)
    {
        if (valid())
            gl_debug_output::enable();
    }
};

// An offscreen RGBA8 + depth target, so pixel tests don't depend on the window's
// framebuffer (which a hidden window need not have).
class OffscreenTarget {
public:
    OffscreenTarget(int w, int h)
        : fbo(GLObject::Kind::framebuffer),
          color(GLObject::Kind::renderbuffer),
          depth(GLObject::Kind::renderbuffer),
          width(w),
          height(h)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
        glBindRenderbuffer(GL_RENDERBUFFER, color.get());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color.get());
        glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
        glViewport(0, 0, w, h);
    }
    // The window's framebuffer is bound again before the objects go.
    ~OffscreenTarget() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    void clear(float r, float g, float b)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // RGBA rows, bottom row first (GL's order).
    std::vector<uint8_t> read() const
    {
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    const uint8_t* at(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        return &pixels[(size_t(y) * width + x) * 4];
    }
    // Pixels of exactly this colour in what `read` gave.
    static int count(const std::vector<uint8_t>& pixels, uint8_t r, uint8_t g, uint8_t b)
    {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            n += pixels[i] == r && pixels[i + 1] == g && pixels[i + 2] == b;
        return n;
    }

    GLObject fbo, color, depth;
    int width, height;
};
