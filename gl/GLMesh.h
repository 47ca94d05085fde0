#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/GLRenderable.h"
#include "gl/MeshTriangle.h"

#include <cstdint>
#include <string>
#include <vector>

// An OBJ model as one flat-shaded, unindexed vertex buffer, uploaded once.
// Construction, draw and destruction need the GL context current. It owns its GL objects
// alone: it is moved, never copied; a moved-from mesh owns nothing and draws nothing.
class GLMesh : public GLRenderable {
public:
    GLObject vertexArray;
    GLObject vertexBuffer;
    std::int32_t vertexCount = 0;
    std::vector<MeshTriangle> triangles;

    explicit GLMesh(std::string path);
    GLMesh(GLMesh&& other) noexcept;
    GLMesh& operator=(GLMesh&& other) noexcept;
    GLMesh(const GLMesh&) = delete;
    GLMesh& operator=(const GLMesh&) = delete;
    ~GLMesh() = default;

    void draw() const override;

    // The CPU half of construction: reads the OBJ file and returns its faces as triangles
    // with face normals. Reports unreadable files and parse errors on the console; never
    // throws for bad input. No GL needed.
    static std::vector<MeshTriangle> loadTriangles(const std::string& path);

private:
    void upload();
};
