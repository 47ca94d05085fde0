#pragma once

#include "gl/GL.h"
#include "gl/Shader.h"
#include "source/OrganizedPointCloud.h"

// The per-frame texture pair of the splat and naive-mesh renderers: a cloud's positions
// (RGBA32F) on texture unit 0 and its colours (RGBA8, bytes as delivered) on unit 1, one texel
// per pixel; with high-resolution encoding the colour image the colours point into.
class CloudTextures {
public:
    // Whether there is a cloud with a size and both its positions and colours to upload.
    static bool hasPixels(const OrganizedPointCloud* cloud);
    // (Re)allocates both textures for the cloud's size and fills them.
    static void allocate(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud);
    // Refreshes both textures with this frame's data, storage unchanged.
    static void update(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud);

    // Whether a cloud's colours are encoded coordinates into the colour image it carries
    // (high-resolution encoding), of a size a texture takes.
    static bool carriesColorImage(const OrganizedPointCloud& cloud);
    // Fills `texture` (bound to the active unit, linear filtering) with the cloud's colour
    // image, reallocating it when its size differs from `size` (width, height), which it
    // updates. Needs `carriesColorImage`.
    static void uploadColorImage(GLuint texture, int size[2], const OrganizedPointCloud& cloud);
    // Sets the splat and mesh shaders' "useColorImage" and "highResTexture" (unit 2) for the
    // cloud, uploading its colour image to `texture` when it carries one: encoded coordinates
    // are never shown as colour, the colour image they point into is.
    static void bindColorImage(const Shader& shader, GLuint texture, int size[2], const OrganizedPointCloud& cloud);
};
