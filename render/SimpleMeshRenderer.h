#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/Shader.h"
#include "render/Renderer.h"

#include <cstdint>
#include <memory>

// Technique 1: each camera's pixel grid drawn as a triangle mesh, two triangles per cell;
// a geometry stage drops triangles with an edge longer than `maxEdgeLength` so that no
// surface spans a silhouette. Cameras meet only in the depth test.
class SimpleMeshRenderer : public Renderer {
public:
    Shader shader{"./shader/simple_mesh/simpleMesh.vert", "./shader/simple_mesh/simpleMesh.frag",
                  "./shader/simple_mesh/simpleMesh.geo"};
    GLObject vertexArray{GLObject::Kind::vertexArray};
    GLObject indexBuffer{GLObject::Kind::buffer};
    GLObject vertexBuffer{GLObject::Kind::buffer};
    int textureWidth = -1;
    int textureHeight = -1;
    GLObject positionTexture{GLObject::Kind::texture};
    GLObject colorTexture{GLObject::Kind::texture};
    // The colour image of a cloud made with high-resolution encoding (unit 2) and its size.
    GLObject colorImageTexture{GLObject::Kind::texture};
    int colorImageSize[2] = {0, 0};
    std::unique_ptr<uint32_t[]> indices;

    float maxEdgeLength = 0.05f;
    bool discardBlackPixels = true;

    SimpleMeshRenderer() = default;
    SimpleMeshRenderer(const SimpleMeshRenderer&) = delete;
    SimpleMeshRenderer& operator=(const SimpleMeshRenderer&) = delete;

    void render(Mat4 projection, Mat4 view) override;

    // Two triangles per cell, cells row by row: 6 * (width - 1) * (height - 1) indices.
    static std::unique_ptr<uint32_t[]> gridIndices(int width, int height, size_t& count);
};
