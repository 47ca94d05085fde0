// Keeping the 3D view's image and showing it again: needs a GL context.
#include "app/SceneImageCache.h"

#include "gl/GLObject.h"
#include "gl/GLStateScope.h"

#include "support/GLContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int W = 64, H = 48;

// The window's back buffer cleared to one colour, and a rectangle of another in it.
void paint(uint8_t background, uint8_t inside, int x, int y, int w, int h)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(float(background) / 255.0f, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(float(inside) / 255.0f, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// The red channel of the back buffer, bottom row first.
std::vector<uint8_t> reds()
{
    std::vector<uint8_t> rgba(size_t(W) * H * 4), red;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < rgba.size(); i += 4)
        red.push_back(rgba[i]);
    return red;
}

} // namespace

// The region stored comes back into its place and nowhere else; storing and restoring leave
// the state found (another frame buffer bound to draw and to read, a texture on the active
// unit) as it was.
TEST(SceneImageCache, TheStoredRegionComesBackAndTheCallersStateIsLeftAsFound)
{
    GLContext context(W, H);
    ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
    const GLObject other(GLObject::Kind::framebuffer), texture(GLObject::Kind::texture);
    glBindFramebuffer(GL_FRAMEBUFFER, other.get());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto callersState = [&] {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, other.get());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, other.get());
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, texture.get());
        return GLStateScope::State::current();
    };

    SceneImageCache cache;
    SceneImageCache::Key key;
    key.x = 8;
    key.y = 4;
    key.width = 40;
    key.height = 30;
    paint(10, 200, 16, 12, 8, 6);
    const std::vector<uint8_t> drawn = reds();
    GLStateScope::State found = callersState();
    cache.store(key);
    EXPECT_EQ(GLStateScope::State::current(), found) << "storing";
    EXPECT_TRUE(cache.shows(key));

    paint(90, 90, 0, 0, 0, 0);
    found = callersState();
    cache.restore();
    EXPECT_EQ(GLStateScope::State::current(), found) << "restoring";
    const std::vector<uint8_t> shown = reds();
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inKey = x >= key.x && x < key.x + key.width && y >= key.y && y < key.y + key.height;
            const size_t i = size_t(y) * W + x;
            wrong += shown[i] != (inKey ? drawn[i] : 90);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(drawn[size_t(14) * W + 18], 200) << "the rectangle was drawn";

    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
