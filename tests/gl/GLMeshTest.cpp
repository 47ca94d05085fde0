#include "gl/GLMesh.h"
#include "gl/Mat4.h"
#include "gl/Shader.h"

#include "support/GLContext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <tuple>

namespace fs = std::filesystem;

namespace {

using Vec3 = std::array<float, 3>;

Vec3 position(const MeshVertex& v)
{
    return {v.position[0], v.position[1], v.position[2]};
}
Vec3 normal(const MeshVertex& v)
{
    return {v.normal[0], v.normal[1], v.normal[2]};
}

// Small OBJ files in a private temp directory.
class ObjFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("veltrix-glmesh-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }

    fs::path dir;
};

using LoadTriangles = ObjFiles;

struct WindingCase {
    const char* name;
    const char* face;
    Vec3 expectedNormal;
};

TEST_F(LoadTriangles, FaceNormalFollowsWinding)
{
    const WindingCase cases[] = {
        {"counter-clockwise", "f 1 2 3\n", {0, 0, 1}},
        {"clockwise", "f 1 3 2\n", {0, 0, -1}},
        {"tilted", "f 1 2 4\n", {0, -0.70710677f, 0.70710677f}},
    };
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 1 1\n";
    for (const WindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto triangles = GLMesh::loadTriangles(write("winding.obj", vertices + c.face));
        ASSERT_EQ(triangles.size(), 1u);
        for (const MeshVertex& v : triangles[0].vertices) {
            EXPECT_NEAR(v.normal[0], c.expectedNormal[0], 1e-6f);
            EXPECT_NEAR(v.normal[1], c.expectedNormal[1], 1e-6f);
            EXPECT_NEAR(v.normal[2], c.expectedNormal[2], 1e-6f);
            EXPECT_EQ(v.normal[3], 0.0f);
            EXPECT_EQ(v.position[3], 1.0f);
            EXPECT_EQ(v.color[3], 1.0f);
        }
    }
}

TEST_F(LoadTriangles, KeepsFaceOrderColoursByVertexIndexAndTexCoords)
{
    const auto triangles = GLMesh::loadTriangles(write("attributes.obj", "v 0 0 0 0.1 0.2 0.3\n"
                                                                         "v 2 0 0 0.4 0.5 0.6\n"
                                                                         "v 0 3 0 0.7 0.8 0.9\n"
                                                                         "vt 0.25 0.75\n"
                                                                         "vt 0.5 0.125\n"
                                                                         "f 3/2 1 2/1\n"));
    ASSERT_EQ(triangles.size(), 1u);
    const MeshVertex* v = triangles[0].vertices;
    EXPECT_EQ(position(v[0]), (Vec3{0, 3, 0}));
    EXPECT_EQ(position(v[1]), (Vec3{0, 0, 0}));
    EXPECT_EQ(position(v[2]), (Vec3{2, 0, 0}));
    const float expectedColors[3][3] = {{0.7f, 0.8f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(v[k].color[c], expectedColors[k][c]) << "vertex " << k << " channel " << c;
    EXPECT_EQ(v[0].texCoord[0], 0.5f);
    EXPECT_EQ(v[0].texCoord[1], 0.125f);
    EXPECT_EQ(v[1].texCoord[0], 0.0f) << "no texture coordinate given";
    EXPECT_EQ(v[1].texCoord[1], 0.0f);
    EXPECT_EQ(v[2].texCoord[0], 0.25f);
    EXPECT_EQ(v[2].texCoord[1], 0.75f);
}

TEST_F(LoadTriangles, QuadBecomesTwoTrianglesWithTheirOwnNormals)
{
    // A quad folded along its diagonal 1-3, so each half has a different normal.
    const auto triangles = GLMesh::loadTriangles(write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\nf 1 2 3 4\n"));
    ASSERT_EQ(triangles.size(), 2u);
    std::vector<Vec3> corners;
    for (const MeshTriangle& t : triangles)
        for (const MeshVertex& v : t.vertices) {
            corners.push_back(position(v));
            EXPECT_EQ(normal(v), normal(t.vertices[0]));
        }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    EXPECT_EQ(corners.size(), 4u) << "both halves together cover the four corners";
    EXPECT_NE(normal(triangles[0].vertices[0]), normal(triangles[1].vertices[0]));
    for (const MeshTriangle& t : triangles)
        EXPECT_GT(t.vertices[0].normal[2], 0.0f) << "counter-clockwise quad faces +z";
}

TEST_F(LoadTriangles, TwoShapesAreConcatenatedInFileOrder)
{
    const auto triangles = GLMesh::loadTriangles(write("shapes.obj", "o first\n"
                                                                     "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                                     "f 1 2 3\nf 1 3 2\n"
                                                                     "o second\n"
                                                                     "v 5 0 0\nv 6 0 0\nv 5 1 0\n"
                                                                     "f 4 5 6\n"));
    ASSERT_EQ(triangles.size(), 3u);
    EXPECT_EQ(triangles[0].vertices[2].normal[2], 1.0f);
    EXPECT_EQ(triangles[1].vertices[2].normal[2], -1.0f);
    EXPECT_EQ(position(triangles[2].vertices[0]), (Vec3{5, 0, 0}));
    EXPECT_EQ(position(triangles[2].vertices[2]), (Vec3{5, 1, 0}));
}

TEST_F(LoadTriangles, UnreadableOrBrokenFilesGiveEmptyMeshAndMessages)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: the file does not exist
    };
    const Case cases[] = {{"missing.obj", nullptr}, {"zero-index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.text ? write(c.name, c.text) : (dir / c.name).string();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto triangles = GLMesh::loadTriangles(path);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(triangles.empty());
        EXPECT_EQ(err.rfind("Obj-file " + path + " could not be loaded. Check if file is available.\n", 0), 0u) << err;
        EXPECT_EQ(out, "Error while loaded obj-file " + path + ":\n");
        EXPECT_GT(err.size(),
                  std::string("Obj-file " + path + " could not be loaded. Check if file is available.\n").size())
            << "the loader's own error text follows";
    }
}

TEST_F(LoadTriangles, IndicesOutsideTheFileAreDropped)
{
    // The loader only warns about these; using them would read past its arrays.
    testing::internal::CaptureStderr();
    const auto triangles = GLMesh::loadTriangles(write("bounds.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\n"
                                                                     "f 5 6 7\n"
                                                                     "f 1/9 2/1 3\n"));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(triangles[0].vertices[0].texCoord[0], 0.0f);
    EXPECT_EQ(triangles[0].vertices[1].texCoord[0], 0.5f);
}

// --- The shipped overlay models ---------------------------------------------------------

struct Bounds {
    Vec3 lo{1e9f, 1e9f, 1e9f};
    Vec3 hi{-1e9f, -1e9f, -1e9f};
    void add(const Vec3& p)
    {
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    }
    float extent(int axis) const { return hi[axis] - lo[axis]; }
};

Bounds boundsOf(const std::vector<MeshTriangle>& triangles)
{
    Bounds b;
    for (const MeshTriangle& t : triangles)
        for (const MeshVertex& v : t.vertices)
            b.add(position(v));
    return b;
}

// Splits a model into its parts (triangles connected through shared corners) and checks
// that each part is closed, consistently wound and encloses a positive volume, i.e. that
// its faces point outward and survive back-face culling.
void expectClosedOutwardParts(const std::vector<MeshTriangle>& triangles)
{
    std::vector<std::size_t> parent(triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<Vec3, std::size_t> owner;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (const MeshVertex& v : triangles[t].vertices) {
            const auto [it, inserted] = owner.emplace(position(v), t);
            if (!inserted)
                parent[find(t)] = find(it->second);
        }

    std::map<std::size_t, std::map<std::pair<Vec3, Vec3>, int>> edges;
    std::map<std::size_t, double> volume;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const std::size_t part = find(t);
        const MeshVertex* v = triangles[t].vertices;
        for (int k = 0; k < 3; ++k)
            ++edges[part][{position(v[k]), position(v[(k + 1) % 3])}];
        const Vec3 a = position(v[0]), b = position(v[1]), c = position(v[2]);
        volume[part] += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                         double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                         double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                        6.0;
    }
    for (const auto& [part, directed] : edges) {
        for (const auto& [edge, count] : directed) {
            EXPECT_EQ(count, 1) << "part " << part << ": an edge is used twice in the same direction";
            const auto reverse = directed.find({edge.second, edge.first});
            EXPECT_TRUE(reverse != directed.end()) << "part " << part << ": an open edge";
        }
        EXPECT_GT(volume[part], 1e-4) << "part " << part << " is wound inward";
    }
}

TEST(OverlayModels, CameraIsAboutTwoUnitsWithTheLensTowardPlusZ)
{
    // Drawn at 5 %, two units make a marker of about 10 cm.
    const auto triangles = GLMesh::loadTriangles("./data/model/camera.obj");
    ASSERT_FALSE(triangles.empty());
    const Bounds b = boundsOf(triangles);
    const float largest = std::max({b.extent(0), b.extent(1), b.extent(2)});
    EXPECT_GE(largest, 1.5f);
    EXPECT_LE(largest, 2.5f);

    // The front (+z) is the lens: narrower than the body behind it, which lies behind the origin.
    Bounds front;
    for (const MeshTriangle& t : triangles)
        for (const MeshVertex& v : t.vertices)
            if (v.position[2] > b.hi[2] - 0.3f)
                front.add(position(v));
    EXPECT_GT(b.hi[2], 0.0f);
    EXPECT_LT(b.lo[2], -1.0f);
    EXPECT_LT(front.extent(0), 0.7f * b.extent(0));
    EXPECT_LT(front.extent(1), 0.9f * b.extent(1));
    // y points down in the camera frame: the hump on top reaches further toward -y.
    EXPECT_LT(b.lo[1], -b.hi[1]);
    expectClosedOutwardParts(triangles);
}

TEST(OverlayModels, AxisArrowsAreOneUnitAlongTheirAxis)
{
    const char* files[3] = {"./data/model/coordinate_system_x_axis.obj", "./data/model/coordinate_system_y_axis.obj",
                            "./data/model/coordinate_system_z_axis.obj"};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(files[axis]);
        const auto triangles = GLMesh::loadTriangles(files[axis]);
        ASSERT_FALSE(triangles.empty());
        const Bounds b = boundsOf(triangles);
        EXPECT_NEAR(b.lo[axis], 0.0f, 1e-6f);
        EXPECT_NEAR(b.hi[axis], 1.0f, 1e-6f);
        for (int other = 0; other < 3; ++other)
            if (other != axis) {
                EXPECT_LE(b.extent(other), 0.2f);
                EXPECT_NEAR(b.lo[other], -b.hi[other], 1e-5f) << "centred on the axis";
            }
        // An arrow: the head narrows to a point at the tip and the shaft is thinner than the
        // head's base.
        float shaftRadius = 0.0f;
        float widestRadius = 0.0f;
        for (const MeshTriangle& t : triangles)
            for (const MeshVertex& v : t.vertices) {
                float radius = 0.0f;
                for (int other = 0; other < 3; ++other)
                    if (other != axis)
                        radius = std::max(radius, std::abs(v.position[other]));
                widestRadius = std::max(widestRadius, radius);
                if (v.position[axis] < 0.5f)
                    shaftRadius = std::max(shaftRadius, radius);
                if (v.position[axis] > 0.999f) {
                    EXPECT_NEAR(radius, 0.0f, 1e-6f) << "tip";
                }
            }
        EXPECT_GT(shaftRadius, 0.0f);
        EXPECT_LT(shaftRadius, 0.6f * widestRadius);
        expectClosedOutwardParts(triangles);
    }
}

// --- Upload and draw ----------------------------------------------------------------------

class GLMeshTest : public ObjFiles {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        ObjFiles::SetUp();
    }

    // Primitives that one draw call generates.
    static GLuint primitivesDrawn(const GLMesh& mesh)
    {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        mesh.draw();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint count = 12345;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
        glDeleteQueries(1, &query);
        return count;
    }

    GLContext context;
};

TEST_F(GLMeshTest, UploadsAllTrianglesWithTheVertexLayout)
{
    GLMesh mesh(
        write("two.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nv 1 1 0\nvt 0.5 0.5\nf 1/1 2 3\nf 2 4 3\n"));
    ASSERT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.vertexCount, 6);
    ASSERT_NE(mesh.vertexArray, 0u);
    ASSERT_NE(mesh.vertexBuffer, 0u);

    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
    GLint64 size = 0;
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    ASSERT_EQ(size, 2 * 168);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::memcmp(bytes.data(), mesh.triangles.data(), bytes.size()), 0);

    glBindVertexArray(mesh.vertexArray);
    const std::tuple<GLuint, GLint, std::uintptr_t> layout[] = {{0, 4, 0}, {1, 4, 16}, {2, 4, 32}, {3, 2, 48}};
    for (const auto& [location, components, offset] : layout) {
        SCOPED_TRACE(location);
        GLint value = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        EXPECT_EQ(value, GL_TRUE);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
        EXPECT_EQ(value, components);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
        EXPECT_EQ(value, 56);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &value);
        EXPECT_EQ(value, GL_FLOAT);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &value);
        EXPECT_EQ(value, GL_FALSE);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), mesh.vertexBuffer);
        void* pointer = nullptr;
        glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer), offset);
    }
    glBindVertexArray(0);
}

TEST_F(GLMeshTest, DrawsItsTrianglesInTheCurrentProgramAndUnbinds)
{
    testing::internal::CaptureStdout();
    Shader shader("./shader/singleColorShader.vert", "./shader/singleColorShader.frag");
    const std::string messages = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shader.valid) << messages;

    // One triangle over the left half of clip space, drawn through projection * view * model.
    GLMesh mesh(write("tri.obj", "v -2 -2 0\nv 0 -2 0\nv 0 2 0\nv -2 2 0\nf 1 2 3 4\n"));
    OffscreenTarget target(16, 16);
    target.clear(0, 0, 0);
    const float color[4] = {0.2f, 0.6f, 1.0f, 1.0f};
    shader.use();
    shader.setMat4("projection", Mat4::identity().data());
    shader.setMat4("view", Mat4::translation(0.5f, 0, 0).data());
    shader.setMat4("model", Mat4::scale(0.5f).data());
    shader.setVec("color", color, 4);
    EXPECT_EQ(primitivesDrawn(mesh), 2u);

    // The quad covers clip x from -0.5 to 0.5 (scaled by 0.5, then moved right by 0.5).
    const auto pixels = target.read();
    const unsigned char* inside = target.at(pixels, 8, 8);
    EXPECT_NEAR(inside[0], 51, 1);
    EXPECT_NEAR(inside[1], 153, 1);
    EXPECT_EQ(inside[2], 255);
    const unsigned char* outside = target.at(pixels, 1, 8);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 0);

    GLint binding = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(static_cast<GLuint>(program), shader.programId) << "draw leaves the caller's program";
}

TEST_F(GLMeshTest, MissingFileGivesAnEmptyMeshThatDrawsNothing)
{
    testing::internal::CaptureStdout();
    Shader shader("./shader/singleColorShader.vert", "./shader/singleColorShader.frag");
    testing::internal::GetCapturedStdout();
    const std::string path = (dir / "absent.obj").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GLMesh mesh(path);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Obj-file " + path + " could not be loaded. Check if file is available.\n", 0), 0u) << err;
    EXPECT_EQ(mesh.vertexCount, 0);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_TRUE(glIsVertexArray(mesh.vertexArray));
    EXPECT_TRUE(glIsBuffer(mesh.vertexBuffer));
    shader.use();
    EXPECT_EQ(primitivesDrawn(mesh), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLMeshTest, LastCopyDeletesTheGLObjects)
{
    const std::string path = write("one.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    {
        GLMesh original(path);
        vertexArray = original.vertexArray;
        vertexBuffer = original.vertexBuffer;
        {
            const GLMesh copy(original);
            EXPECT_EQ(*original.handleUseCount, 2);
            EXPECT_EQ(copy.vertexBuffer, vertexBuffer);
        }
        EXPECT_EQ(*original.handleUseCount, 1);
        EXPECT_TRUE(glIsVertexArray(vertexArray)) << "a copy's end must not delete shared objects";
        EXPECT_TRUE(glIsBuffer(vertexBuffer));

        GLMesh other(path);
        const GLuint otherBuffer = other.vertexBuffer;
        other = original; // drops other's own objects, shares original's
        EXPECT_FALSE(glIsBuffer(otherBuffer));
        EXPECT_EQ(*original.handleUseCount, 2);
    }
    EXPECT_FALSE(glIsVertexArray(vertexArray));
    EXPECT_FALSE(glIsBuffer(vertexBuffer));
}

} // namespace
