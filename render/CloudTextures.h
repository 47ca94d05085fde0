#pragma once

#include "gl/GL.h"
#include "source/OrganizedPointCloud.h"

// The per-frame texture pair of the splat and naive-mesh renderers: a cloud's positions
// (RGBA32F) on texture unit 0 and its colours (RGBA8, bytes as delivered) on unit 1, one texel
// per pixel.
class CloudTextures {
public:
    // (Re)allocates both textures for the cloud's size and fills them.
    static void specify(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud);
    // Refreshes both textures with this frame's data, storage unchanged.
    static void update(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud);
};
