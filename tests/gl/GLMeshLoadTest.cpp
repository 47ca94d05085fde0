// Loading OBJ models into triangles, and the shipped overlay models: no GL context needed.
#include "gl/GLMesh.h"

#include "support/ObjFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

namespace {

using Vec3 = std::array<float, 3>;

// Drops the fourth component. The array it returns compares and sorts by value, which lets corners
// be sorted and used as map keys below.
Vec3 position(const MeshVertex& v)
{
    return {v.position[0], v.position[1], v.position[2]};
}
Vec3 normal(const MeshVertex& v)
{
    return {v.normal[0], v.normal[1], v.normal[2]};
}

using LoadTriangles = ObjFiles;

// The face line is appended to the same four vertices in each case, so only the order and choice
// of corners changes the normal.
struct WindingCase {
    const char* name;
    const char* face;
    Vec3 expectedNormal;
};

// The normal is the normalised cross product of the edges from the first corner. For "f 1 2 4"
// these are (1,0,0) and (0,1,1), whose product (0,-1,1) divided by the square root of 2 gives
// (0,-0.7071,0.7071).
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
            // A fourth component of 0 marks a direction and 1 a point, so a matrix's translation
            // moves positions but leaves normals alone.
            EXPECT_EQ(v.normal[3], 0.0f);
            EXPECT_EQ(v.position[3], 1.0f);
            EXPECT_EQ(v.color[3], 1.0f);
        }
    }
}

TEST_F(LoadTriangles, KeepsFaceOrderColoursByVertexIndexAndTexCoords)
{
    // The face names its corners as 3, 1, 2 and picks texture coordinates out of order, so a
    // loader that walked the vertices in file order would fail.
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
    // The rows follow the face, not the file: the colours of vertices 3, 1 and 2.
    const float expectedColors[3][3] = {{0.7f, 0.8f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(v[k].color[c], expectedColors[k][c]) << "vertex " << k << " channel " << c;
    // OBJ indices start at 1, so "3/2" takes the second vt line, (0.5, 0.125).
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
            // Normals belong to the triangle and are not averaged over neighbours, so the three
            // corners share one exactly.
            EXPECT_EQ(normal(v), normal(t.vertices[0]));
        }
    // Sorting first is needed because unique only drops neighbouring repeats. The six corners of
    // the two triangles shrink to four, as the diagonal's two ends occur twice.
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    EXPECT_EQ(corners.size(), 4u) << "both halves together cover the four corners";
    EXPECT_NE(normal(triangles[0].vertices[0]), normal(triangles[1].vertices[0]));
    for (const MeshTriangle& t : triangles)
        EXPECT_GT(t.vertices[0].normal[2], 0.0f) << "counter-clockwise quad faces +z";
}

TEST_F(LoadTriangles, TwoShapesAreConcatenatedInFileOrder)
{
    // Vertex numbers run on through the whole file, so the second shape's face uses 4 5 6 rather
    // than starting again at 1.
    const auto triangles = GLMesh::loadTriangles(write("shapes.obj", "o first\n"
                                                                     "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                                     "f 1 2 3\nf 1 3 2\n"
                                                                     "o second\n"
                                                                     "v 5 0 0\nv 6 0 0\nv 5 1 0\n"
                                                                     "f 4 5 6\n"));
    ASSERT_EQ(triangles.size(), 3u);
    // The normals tell the first shape's two faces apart (+z, then -z), and x = 5 identifies the
    // second shape.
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
    // One file is absent and the other is malformed, since an OBJ index may not be 0; both must
    // end in the same empty mesh and the same messages.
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
        // rfind with position 0 matches only at the very start, so this sentence must come before
        // anything else on stderr.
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
    // A bad vertex index drops the whole face, as with 5 6 7 among three vertices. A bad texture
    // index costs only that corner its coordinate: "1/9" falls back to 0 while "2/1" keeps 0.5.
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
    // The box starts inside out, so the first point sets both ends. With no points it stays that
    // way and its extents are negative, which is why the tests make sure a model has triangles
    // before measuring it.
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
    // A disjoint-set forest: each triangle starts as its own root, and those that share a corner
    // are joined.
    std::vector<std::size_t> parent(triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Follows parents up to the root and shortens the path on the way, so long chains stay cheap.
    const auto find = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // Remembers the first triangle seen at each corner. Positions must match exactly, so corners
    // that differ only by rounding would not connect their triangles.
    std::map<Vec3, std::size_t> owner;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (const MeshVertex& v : triangles[t].vertices) {
            const auto [it, inserted] = owner.emplace(position(v), t);
            if (!inserted)
                parent[find(t)] = find(it->second);
        }

    // Counts each directed edge within its part. In a closed, consistently wound surface two
    // neighbours run along their shared edge in opposite directions: triangles 0 1 2 and 2 1 3
    // contribute 1 to 2 and 2 to 1.
    std::map<std::size_t, std::map<std::pair<Vec3, Vec3>, int>> edges;
    std::map<std::size_t, double> volume;
    // Needs a second pass, because a triangle's root is final only once all of them have been
    // joined.
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const std::size_t part = find(t);
        const MeshVertex* v = triangles[t].vertices;
        for (int k = 0; k < 3; ++k)
            ++edges[part][{position(v[k]), position(v[(k + 1) % 3])}];
        const Vec3 a = position(v[0]), b = position(v[1]), c = position(v[2]);
        // Adds the signed volume of the tetrahedron between the origin and the triangle: corners
        // (1,0,0), (0,1,0), (0,0,1) give +1/6, and reversing them gives -1/6. Over a closed part
        // the sum is its volume wherever it lies, positive when the faces point outward.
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
        // The small margin above zero also turns away parts that are flat.
        EXPECT_GT(volume[part], 1e-4) << "part " << part << " is wound inward";
    }
}

TEST(OverlayModels, CameraIsAboutTwoUnitsWithTheLensTowardPlusZ)
{
    // Drawn at 5 %, two units make a marker of about 10 cm.
    const auto triangles = GLMesh::loadTriangles("./data/model/camera.obj");
    // The model path is relative, so the test has to run from the folder that holds data. A failed
    // load gives an empty mesh and stops here, before the bounds are used.
    ASSERT_FALSE(triangles.empty());
    const Bounds b = boundsOf(triangles);
    const float largest = std::max({b.extent(0), b.extent(1), b.extent(2)});
    EXPECT_GE(largest, 1.5f);
    EXPECT_LE(largest, 2.5f);

    // The front (+z) is the lens: narrower than the body behind it, which lies behind the origin.
    Bounds front;
    // Takes only the vertices within 0.3 of the foremost z, so the front's width and height can be
    // compared with those of the whole model.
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
        // The arrow starts at the origin and ends at 1 on its own axis, so scaling it by a length
        // draws it that long.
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
                // The radius is the larger of the two off-axis distances, not the diagonal: a
                // vertex at 0.03 and 0.04 counts as 0.04.
                float radius = 0.0f;
                for (int other = 0; other < 3; ++other)
                    if (other != axis)
                        radius = std::max(radius, std::abs(v.position[other]));
                widestRadius = std::max(widestRadius, radius);
                // Only vertices in the lower half count as shaft, so this relies on the head's
                // base lying at 0.5 or beyond.
                if (v.position[axis] < 0.5f)
                    shaftRadius = std::max(shaftRadius, radius);
                if (v.position[axis] > 0.999f) {
                    EXPECT_NEAR(radius, 0.0f, 1e-6f) << "tip";
                }
            }
        // Fails when no vertex with a width lies in the lower half, where the comparison below
        // would otherwise pass with a radius of 0.
        EXPECT_GT(shaftRadius, 0.0f);
        // With a head 0.1 wide from the axis, the shaft must stay under 0.06.
        EXPECT_LT(shaftRadius, 0.6f * widestRadius);
        expectClosedOutwardParts(triangles);
    }
}

} // namespace
