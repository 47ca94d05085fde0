#pragma once

#include "gl/GL.h"
#include "gl/GLRenderable.h"
#include "gl/MeshTriangle.h"

#include <cstdint>
#include <string>
#include <vector>

// An OBJ model as one flat-shaded, unindexed vertex buffer, uploaded once.
// Construction, draw and destruction need the GL context current. Copies share the GL
// objects; the last one alive deletes them.
class GLMesh : public GLRenderable {
public:
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    std::int32_t vertexCount = 0;
    std::vector<MeshTriangle> triangles;
    int* handleUseCount = new int(1);

    explicit GLMesh(std::string path);
    GLMesh(const GLMesh& other);
    GLMesh& operator=(const GLMesh& other);
    ~GLMesh();

    void draw() const override;

    // The CPU half of construction: reads the OBJ file and returns its faces as triangles
    // with face normals. Reports unreadable files and parse errors on the console; never
    // throws for bad input. No GL needed.
    static std::vector<MeshTriangle> loadTriangles(const std::string& path);

private:
    void upload();
    void releaseShare();
};
