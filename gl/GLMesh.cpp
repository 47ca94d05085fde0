/*
 * Turns an OBJ file into triangles with one flat normal each and draws them from a GL buffer. The
 * constructor runs loadTriangles and then upload, which copies the result into a vertex buffer and
 * records its layout in a vertex array; draw only binds these and issues one call. Vertices are
 * repeated for each face rather than indexed, since a corner shared by two faces may need two
 * normals. Unusable faces are left out, so the list can end up empty without construction failing.
 */
#include "gl/GLMesh.h"

#include "gl/ConsoleLine.h"

#include <tiny_obj_loader.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

namespace {

// Our models are a few kilobytes; anything near this is not a model we can show.
constexpr std::uintmax_t maxObjFileBytes = 256u * 1024u * 1024u;

// Takes the normalised cross product of the two edges leaving vertex 0 and gives it to all three
// corners, so the winding order decides which way the face points. Corners (0,0,0), (2,0,0),
// (0,3,0) give the product (0,0,6), length 6 and normal (0,0,1). The fourth component is 0, so a
// 4x4 translation leaves the direction alone.
void setFaceNormal(MeshTriangle& triangle)
{
    const float* p0 = triangle.vertices[0].position;
    const float* p1 = triangle.vertices[1].position;
    const float* p2 = triangle.vertices[2].position;
    const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A face without area has no direction; a zero normal keeps NaNs out of the buffer.
    for (float& c : n)
        c = length > 0.0f ? c / length : 0.0f;
    for (MeshVertex& v : triangle.vertices) {
        v.normal[0] = n[0];
        v.normal[1] = n[1];
        v.normal[2] = n[2];
        v.normal[3] = 0.0f;
    }
}

} // namespace

std::vector<MeshTriangle> GLMesh::loadTriangles(const std::string& path)
{
    std::vector<MeshTriangle> triangles;

    // With an error_code, file_size does not throw; when the size cannot be read, the loader below
    // still tries the path and reports the failure.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > maxObjFileBytes) {
        ConsoleLine(std::cerr) << "Obj-file " << path << " is too large (" << size << " bytes, at most "
                               << maxObjFileBytes << ").";
        return triangles;
    }

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string error;
    // The last two arguments ask for polygons to be split into triangles and for a default colour
    // where the file gives none.
    const bool loaded =
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, path.c_str(), nullptr, true, true);
    if (!loaded)
        ConsoleLine(std::cerr) << "Obj-file " << path << " could not be loaded. Check if file is available.";
    // Neither a failed load nor a message returns early: the loops below use whatever shapes were
    // filled in.
    if (!error.empty()) {
        ConsoleLine() << "Error while loaded obj-file " << path << ":";
        ConsoleLine(std::cerr) << error;
    }

    // The loader only warns about indices past the end of its arrays, so every index is
    // checked here before use.
    const std::size_t positionCount = attrib.vertices.size() / 3;
    const std::size_t colorCount = attrib.colors.size() / 3;
    const std::size_t texCoordCount = attrib.texcoords.size() / 2;

    std::size_t faceCount = 0;
    for (const tinyobj::shape_t& shape : shapes)
        faceCount += shape.mesh.num_face_vertices.size();
    triangles.reserve(faceCount);

    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
        std::size_t offset = 0;
        for (const unsigned char faceVertices : shape.mesh.num_face_vertices) {
            // The offset advances before any skip, so a rejected face still uses up its indices:
            // with counts 4 and 3, the second face starts at 4.
            const std::size_t first = offset;
            offset += faceVertices;
            if (faceVertices != 3 || offset > indices.size())
                continue;
            MeshTriangle triangle;
            bool valid = true;
            for (int k = 0; k < 3; ++k) {
                const tinyobj::index_t index = indices[first + k];
                // One bad position rejects the whole face; break leaves only the corner loop, so
                // valid carries the result out.
                if (index.vertex_index < 0 || static_cast<std::size_t>(index.vertex_index) >= positionCount) {
                    valid = false;
                    break;
                }
                const std::size_t vi = static_cast<std::size_t>(index.vertex_index);
                MeshVertex& vertex = triangle.vertices[k];
                for (int c = 0; c < 3; ++c)
                    vertex.position[c] = static_cast<float>(attrib.vertices[3 * vi + c]);
                if (vi < colorCount)
                    for (int c = 0; c < 3; ++c)
                        vertex.color[c] = static_cast<float>(attrib.colors[3 * vi + c]);
                // Texture coordinates are optional: an absent index is negative, and the vertex
                // then keeps the values it was constructed with.
                if (index.texcoord_index >= 0 && static_cast<std::size_t>(index.texcoord_index) < texCoordCount) {
                    const std::size_t ti = static_cast<std::size_t>(index.texcoord_index);
                    vertex.texCoord[0] = static_cast<float>(attrib.texcoords[2 * ti]);
                    vertex.texCoord[1] = static_cast<float>(attrib.texcoords[2 * ti + 1]);
                }
            }
            if (!valid)
                continue;
            setFaceNormal(triangle);
            triangles.push_back(triangle);
        }
    }
    return triangles;
}

GLMesh::GLMesh(std::string path) : triangles(loadTriangles(path))
{
    upload();
}

GLMesh::GLMesh(GLMesh&& other) noexcept
    : GLRenderable(other),
      vertexArray(std::move(other.vertexArray)),
      vertexBuffer(std::move(other.vertexBuffer)),
      vertexCount(std::exchange(other.vertexCount, 0)),
      triangles(std::exchange(other.triangles, {}))
{
}

// Each GLObject assignment deletes the name this mesh held before, so the context must be current
// here too.
GLMesh& GLMesh::operator=(GLMesh&& other) noexcept
{
    if (this != &other) {
        vertexArray = std::move(other.vertexArray);
        vertexBuffer = std::move(other.vertexBuffer);
        vertexCount = std::exchange(other.vertexCount, 0);
        triangles = std::exchange(other.triangles, {});
    }
    return *this;
}

void GLMesh::upload()
{
    vertexBuffer = GLObject(GLObject::Kind::buffer);
    // Three vertices per triangle: 12 triangles give a count of 36.
    vertexCount = static_cast<std::int32_t>(3 * triangles.size());
    vertexArray = GLObject(GLObject::Kind::vertexArray);

    glBindVertexArray(vertexArray.get());
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer.get());
    // The vector's bytes are copied as they lie, so MeshTriangle must stay three adjacent
    // MeshVertex records and nothing else.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles.size() * sizeof(MeshTriangle)), triangles.data(),
                 GL_STATIC_DRAW);

    constexpr GLsizei stride = sizeof(MeshVertex);
    // Each pointer call stores the buffer bound at that moment in the bound vertex array, which is
    // why both binds come first. Locations 0 to 3 must match the inputs of the shader in use.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(MeshVertex, position)));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, color)));
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(MeshVertex, texCoord)));
    for (GLuint location = 0; location < 4; ++location)
        glEnableVertexAttribArray(location);

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

void GLMesh::draw() const
{
    if (!vertexArray.get())
        return;
    glBindVertexArray(vertexArray.get());
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer.get());
    glDrawArrays(GL_TRIANGLES, 0, vertexCount);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}
