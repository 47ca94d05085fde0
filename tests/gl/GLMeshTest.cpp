// Uploading and drawing meshes: needs a GL context.
#include "gl/GLMesh.h"
#include "gl/GLObject.h"
#include "gl/Mat4.h"
#include "gl/Shader.h"

#include "support/GLContext.h"
#include "support/ObjFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// --- Upload and draw ----------------------------------------------------------------------

class GLMeshTest : public ObjFiles {
protected:
    void SetUp() override
    {
        // A failed assertion returns before the base set-up, and GoogleTest then skips the test
        // body, so the GL calls in the tests run only with a valid context.
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        ObjFiles::SetUp();
    }

    // Primitives that one draw call generates.
    static GLuint primitivesDrawn(const GLMesh& mesh)
    {
        const GLObject query(GLObject::Kind::query);
        // The query counts primitives before clipping and rasterising, so a mesh need not be
        // visible to be counted: 6 vertices drawn as triangles give 2.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query.get());
        mesh.draw();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        // No mesh here has this many triangles, so a count that was never written fails the
        // comparison instead of passing for 0.
        GLuint count = 12345;
        // Asking for GL_QUERY_RESULT waits until the count is ready, so no polling is needed.
        glGetQueryObjectuiv(query.get(), GL_QUERY_RESULT, &count);
        return count;
    }

    // As a member of the fixture the context outlives the meshes and shaders local to a test body,
    // whose GL objects can only be deleted while it exists.
    GLContext context;
};

TEST_F(GLMeshTest, UploadsAllTrianglesWithTheVertexLayout)
{
    // Three vertices have six numbers and the fourth has three, and one corner alone names a
    // texture coordinate; the two faces must still give 2 * 3 = 6 vertices.
    GLMesh mesh(
        write("two.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nv 1 1 0\nvt 0.5 0.5\nf 1/1 2 3\nf 2 4 3\n"));
    ASSERT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.vertexCount, 6);
    ASSERT_NE(mesh.vertexArray.get(), 0u);
    ASSERT_NE(mesh.vertexBuffer.get(), 0u);

    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer.get());
    GLint64 size = 0;
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // A vertex is 4 + 4 + 4 + 2 = 14 floats, or 56 bytes, and a triangle is three of them, 168
    // bytes.
    ASSERT_EQ(size, 2 * 168);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::memcmp(bytes.data(), mesh.triangles.data(), bytes.size()), 0);

    // The attribute settings belong to the vertex array, so it must be bound for the queries below
    // to read them.
    glBindVertexArray(mesh.vertexArray.get());
    // Location, component count and byte offset. The attributes are packed without gaps, and the
    // last one ends at 48 + 2 * 4 = 56, the stride.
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
        // GL records the buffer for each attribute when its pointer is set, so it shows here
        // although GL_ARRAY_BUFFER was unbound above.
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), mesh.vertexBuffer.get());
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
    // The mesh is drawn with whatever program is current, so the shader has to be in use before
    // the draw.
    shader.use();
    shader.setMat4("projection", Mat4::identity().data());
    shader.setMat4("view", Mat4::translation(0.5f, 0, 0).data());
    shader.setMat4("model", Mat4::scale(0.5f).data());
    shader.setVec("color", color, 4);
    EXPECT_EQ(primitivesDrawn(mesh), 2u);

    // The quad covers clip x from -0.5 to 0.5 (scaled by 0.5, then moved right by 0.5).
    const auto pixels = target.read();
    // Pixel 8 of 16 has its centre at clip 8.5 / 16 * 2 - 1 = 0.0625, inside the quad. The colours
    // 0.2 and 0.6 become 51 and 153 of 255, give or take rounding.
    const unsigned char* inside = target.at(pixels, 8, 8);
    EXPECT_NEAR(inside[0], 51, 1);
    EXPECT_NEAR(inside[1], 153, 1);
    EXPECT_EQ(inside[2], 255);
    // The centre of column 1 is at clip x = -0.8125, left of the quad, so the clear colour must
    // remain. Without the model scale the quad would reach it.
    const unsigned char* outside = target.at(pixels, 1, 8);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 0);

    GLint binding = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(static_cast<GLuint>(program), shader.programId()) << "draw leaves the caller's program";
}

TEST_F(GLMeshTest, MissingFileGivesAnEmptyMeshThatDrawsNothing)
{
    testing::internal::CaptureStdout();
    Shader shader("./shader/singleColorShader.vert", "./shader/singleColorShader.frag");
    // GoogleTest allows one capture of a stream at a time, so this one has to end before the
    // mesh's output is captured.
    testing::internal::GetCapturedStdout();
    const std::string path = (dir / "absent.obj").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GLMesh mesh(path);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Finding the text at position 0 makes this a test of how the output starts; more may follow
    // it.
    EXPECT_EQ(err.rfind("Obj-file " + path + " could not be loaded. Check if file is available.\n", 0), 0u) << err;
    EXPECT_EQ(mesh.vertexCount, 0);
    EXPECT_TRUE(mesh.triangles.empty());
    // A generated name counts as an object only once it has been bound, so these checks show that
    // both objects are set up even without data.
    EXPECT_TRUE(glIsVertexArray(mesh.vertexArray.get()));
    EXPECT_TRUE(glIsBuffer(mesh.vertexBuffer.get()));
    shader.use();
    EXPECT_EQ(primitivesDrawn(mesh), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

static_assert(!std::is_copy_constructible_v<GLMesh> && !std::is_copy_assignable_v<GLMesh>,
              "a mesh is moved, never copied");
static_assert(std::is_nothrow_move_constructible_v<GLMesh> && std::is_nothrow_move_assignable_v<GLMesh>);

// A move hands the objects on: the moved-from mesh owns and draws nothing, the receiver draws
// the triangles, assigning over a mesh deletes its own objects, and the last owner deletes them.
TEST_F(GLMeshTest, MovingHandsTheObjectsOnAndTheLastOwnerDeletesThem)
{
    testing::internal::CaptureStdout();
    Shader shader("./shader/singleColorShader.vert", "./shader/singleColorShader.frag");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shader.valid);
    shader.use();
    const std::string one = write("one.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string two = write("two.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n");
    GLuint vertexArray = 0, vertexBuffer = 0;
    {
        GLMesh original(two);
        vertexArray = original.vertexArray.get();
        vertexBuffer = original.vertexBuffer.get();
        GLMesh moved(std::move(original));
        EXPECT_EQ(moved.vertexArray.get(), vertexArray);
        EXPECT_EQ(moved.vertexBuffer.get(), vertexBuffer);
        EXPECT_EQ(moved.vertexCount, 6);
        EXPECT_EQ(moved.triangles.size(), 2u);
        // Reading the moved-from mesh is deliberate: its names must be 0, which GL ignores on
        // deletion, so its destructor cannot delete what the receiver now owns.
        EXPECT_EQ(original.vertexArray.get(), 0u);
        EXPECT_EQ(original.vertexBuffer.get(), 0u);
        EXPECT_EQ(original.vertexCount, 0);
        EXPECT_TRUE(original.triangles.empty());
        EXPECT_EQ(primitivesDrawn(original), 0u) << "a moved-from mesh draws nothing";
        EXPECT_EQ(primitivesDrawn(moved), 2u);

        GLMesh other(one);
        // The names are noted first, because after the assignment the mesh holds those of the
        // other one.
        const GLuint otherArray = other.vertexArray.get(), otherBuffer = other.vertexBuffer.get();
        other = std::move(moved);
        EXPECT_FALSE(glIsVertexArray(otherArray)) << "assigning over a mesh deletes its own objects";
        EXPECT_FALSE(glIsBuffer(otherBuffer));
        EXPECT_EQ(other.vertexArray.get(), vertexArray);
        EXPECT_EQ(primitivesDrawn(other), 2u);
        EXPECT_TRUE(glIsVertexArray(vertexArray)) << "the moved-from meshes going deletes nothing";
        EXPECT_TRUE(glIsBuffer(vertexBuffer));
    }
    // All three meshes are gone by now, and the one that owned the objects last must have deleted
    // them.
    EXPECT_FALSE(glIsVertexArray(vertexArray));
    EXPECT_FALSE(glIsBuffer(vertexBuffer));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
