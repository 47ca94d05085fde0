#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/Shader.h"
#include "render/Renderer.h"

// Technique 0: every pixel of every camera drawn as one point of fixed screen size.
// Positions and colours reach the GPU as two textures refreshed every frame; the vertex
// buffer only supplies the point count, and a second one each point's pixel.
class SplatRenderer : public Renderer {
public:
    Shader shader{"./shader/splats/splats.vert", "./shader/splats/splats.frag"};
    GLObject vertexArray{GLObject::Kind::vertexArray};
    GLObject vertexBuffer{GLObject::Kind::buffer};
    // Attribute 1: each point's pixel index, 0 to n - 1. Points find their texels by it, not
    // by gl_VertexID, which some drivers do not count past their vertex batch in large draws.
    GLObject pixelIndexBuffer{GLObject::Kind::buffer};
    int textureWidth = -1;
    int textureHeight = -1;
    GLObject positionTexture{GLObject::Kind::texture};
    GLObject colorTexture{GLObject::Kind::texture};
    // The colour image of a cloud made with high-resolution encoding (unit 2) and its size.
    GLObject colorImageTexture{GLObject::Kind::texture};
    int colorImageSize[2] = {0, 0};

    bool discardBlackPixels = true;
    float pointSize = 3.0f;

    SplatRenderer() = default;
    SplatRenderer(const SplatRenderer&) = delete;
    SplatRenderer& operator=(const SplatRenderer&) = delete;

    void render(Mat4 projection, Mat4 view) override;
};
