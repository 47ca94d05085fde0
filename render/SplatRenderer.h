#pragma once

#include "gl/GL.h"
#include "gl/Shader.h"
#include "render/Renderer.h"

// Technique 0: every pixel of every camera drawn as one point of fixed screen size.
// Positions and colours reach the GPU as two textures refreshed every frame; the vertex
// buffer only supplies the point count, and a second one each point's pixel.
class SplatRenderer : public Renderer {
public:
    Shader shader{"./shader/splats/splats.vert", "./shader/splats/splats.frag"};
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    // Attribute 1: each point's pixel index, 0 to n - 1. Points find their texels by it, not
    // by gl_VertexID, which some drivers do not count past their vertex batch in large draws.
    GLuint pixelIndexBuffer = 0;
    int textureWidth = -1;
    int textureHeight = -1;
    GLuint positionTexture = 0;
    GLuint colorTexture = 0;
    // The colour image of a cloud made with high-resolution encoding (unit 2) and its size.
    GLuint colorImageTexture = 0;
    int colorImageSize[2] = {0, 0};

    bool discardBlackPixels = true;
    float pointSize = 3.0f;

    SplatRenderer();
    ~SplatRenderer();
    SplatRenderer(const SplatRenderer&) = delete;
    SplatRenderer& operator=(const SplatRenderer&) = delete;

    void render(Mat4 projection, Mat4 view) override;
};
