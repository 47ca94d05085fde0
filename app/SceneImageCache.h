#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/Mat4.h"
#include "source/OrganizedPointCloud.h"

#include <array>
#include <cstdint>
#include <memory>

class Renderer;

// The 3D view's last image, kept so that a frame whose scene is unchanged (paused, same view,
// same clouds, no control touched) shows it again instead of drawing the clouds: the GUI
// then runs at the display's rate whatever the technique costs. Needs the GL context current
// for its whole life. Storing and restoring leave the caller's GL state as they found it.
class SceneImageCache {
public:
    // What the image shows; any change of it draws the scene again.
    struct Key {
        std::array<float, 16> view{};
        int x = 0, y = 0, width = 0, height = 0;
        // Which renderer drew it, by creation count: a new renderer may take the address of
        // the one it replaces.
        uint64_t renderer = 0;
        PointCloudSet clouds;
        bool operator==(const Key& other) const;
    };

    SceneImageCache() = default;
    SceneImageCache(const SceneImageCache&) = delete;
    SceneImageCache& operator=(const SceneImageCache&) = delete;
    ~SceneImageCache();

    // Whether the kept image shows `key`.
    bool shows(const Key& key) const { return stored && key == storedKey; }
    // Copies the region of the default framebuffer's back buffer that `key` names.
    void store(const Key& key);
    // Copies the kept image back into its region of the default framebuffer.
    void restore() const;
    void invalidate() { stored = false; }

private:
    GLObject framebuffer;
    GLObject texture;
    int textureWidth = 0, textureHeight = 0;
    bool stored = false;
    Key storedKey;
};
