/*
 * Keeps a copy of one region of the back buffer in a texture and blits it back on request. store()
 * builds the framebuffer and texture on first use, resizes the texture when the region's size
 * changes, and records the key once the copy has been made. The caller asks shows() first and
 * calls restore() on a match, because restore() takes no key and puts back whatever was stored
 * last.
 */
#include "app/SceneImageCache.h"

#include "gl/GLStateScope.h"

#include <GLFW/glfw3.h>

bool SceneImageCache::Key::operator==(const Key& other) const
{
    return view == other.view && x == other.x && y == other.y && width == other.width && height == other.height &&
           renderer == other.renderer && clouds == other.clouds;
}

SceneImageCache::~SceneImageCache()
{
    // Released on a thread without the context (a shutdown under a watchdog), the objects go
    // with the context instead: GL calls there would reach a driver with no context.
    if (!glfwGetCurrentContext()) {
        framebuffer.release();
        texture.release();
    }
}

void SceneImageCache::store(const Key& key)
{
    // Dropped first, so an empty region or an incomplete framebuffer leaves no image that shows()
    // could match.
    stored = false;
    if (key.width <= 0 || key.height <= 0)
        return;
    const GLStateScope leaveAsFound;
    if (!framebuffer.get())
        framebuffer = GLObject(GLObject::Kind::framebuffer);
    if (!texture.get())
        texture = GLObject(GLObject::Kind::texture);
    // Storage is reallocated only for a new size; a region that merely moved reuses the texture.
    if (textureWidth != key.width || textureHeight != key.height) {
        glBindTexture(GL_TEXTURE_2D, texture.get());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, key.width, key.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer.get());
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
        textureWidth = key.width;
        textureHeight = key.height;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer.get());
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // The region lands at the texture's origin: x = 400 and width = 1520 copy columns 400 to
        // 1920 into 0 to 1520.
        glBlitFramebuffer(key.x, key.y, key.x + key.width, key.y + key.height, 0, 0, key.width, key.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        storedKey = key;
        stored = true;
    }
}

void SceneImageCache::restore() const
{
    if (!stored)
        return;
    const GLStateScope leaveAsFound;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.get());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const Key& k = storedKey;
    glBlitFramebuffer(0, 0, k.width, k.height, k.x, k.y, k.x + k.width, k.y + k.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
}
