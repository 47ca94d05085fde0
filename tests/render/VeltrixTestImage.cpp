// What Veltrix frames show: colours and depth of a surface, the 3D view's offset, and the
// effect of the filters, the clip box, high-resolution colour and the camera merge.
#include "VeltrixTestSupport.h"

#include "support/TestClouds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace veltrix_test;

namespace {

// The middle of the camera image, 0.4 m square at 1 m: it fills the centre of the view and
// leaves the window's borders empty.
const Rect middle{220, 188, 420, 388};

std::shared_ptr<OrganizedPointCloud> placed(std::shared_ptr<OrganizedPointCloud> cloud)
{
    cloud->modelMatrix = cameraPose();
    return cloud;
}

bool isRed(const uint8_t* p)
{
    return p[0] > 200 && p[1] < 40 && p[2] < 40;
}
bool isGreen(const uint8_t* p)
{
    return p[1] > 200 && p[0] < 40 && p[2] < 40;
}
bool isBlue(const uint8_t* p)
{
    return p[2] > 200 && p[0] < 40 && p[1] < 40;
}

// A red surface over [220, 320) x [188, 388) of the camera image, at depthAt(column).
template <typename DepthAt>
std::shared_ptr<OrganizedPointCloud> redSurfaceAt(const DepthAt& depthAt)
{
    auto cloud = emptyFrame();
    for (int y = 188; y < 388; ++y)
        for (int x = 220; x < 320; ++x)
            setPixel(*cloud, x, y, depthAt(x), 0, 0, 255);
    return placed(cloud);
}

// A camera 30 cm beside the first along its x axis (its points are the first's less
// (0.3, 0, 0)) that sees a blue wall 1.8 m away wherever the first camera's surface over
// [220, 320) x [188, 388), at depthAt(column) there, does not hide it.
template <typename DepthAt>
std::shared_ptr<OrganizedPointCloud> wallBesideSurface(const DepthAt& depthAt)
{
    const auto& rays = *rayTable();
    auto wall = placed(planeFrame(1.8f, 255, 0, 0));
    wall->modelMatrix(3, 0) = -0.3f;
    // (The surface's rows, as the cameras differ along x alone.)
    for (int y = 180; y < 396; ++y)
        for (int x = 0; x < cameraWidth; ++x) {
            const size_t i = size_t(y) * cameraWidth + x;
            for (float t = 0.9f; t < 1.8f; t += 0.002f) {
                const float px = rays[i * 2] * t + 0.3f, py = rays[i * 2 + 1] * t;
                const int rx = int(std::floor(px / t * focal + cameraWidth / 2));
                const int ry = int(std::floor(py / t * focal + cameraHeight / 2));
                if (rx >= 220 && rx < 320 && ry >= 188 && ry < 388 && std::abs(t - depthAt(rx)) < 0.012f) {
                    clearPixel(*wall, x, y);
                    break;
                }
            }
        }
    return wall;
}

class VeltrixImage : public VeltrixFixture {
protected:
    // Window pixel of the view's centre.
    static constexpr int cx = windowWidth / 2, cy = windowHeight / 2;

    // Whether the centre row shows a pixel of half the red surface's colour and half the blue
    // behind it, as expected, with the red surface still drawn beside it.
    static void expectRimMixed(const std::vector<uint8_t>& rgb, bool expected)
    {
        int mixed = 0, reds = 0;
        for (int x = 0; x < windowWidth; ++x) {
            const uint8_t* p = at(rgb, x, cy);
            mixed += p[0] > 70 && p[0] < 185 && p[2] > 70 && p[2] < 185 && p[1] < 40;
            reds += isRed(p);
        }
        EXPECT_EQ(mixed > 0, expected);
        EXPECT_GT(reds, 3);
    }
};

} // namespace

TEST_F(VeltrixImage, SurfaceShowsItsColourWithRedAndBlueSwappedBackAndWritesItsDepth)
{
    renderer->setPointClouds({placed(planeFrame(1.0f, 40, 90, 200, middle))});
    const auto rgb = frame(viewerAtCamera());
    const uint8_t* p = at(rgb, cx, cy);
    // Shading changes the brightness by at most a few per cent.
    EXPECT_NEAR(p[0], 200, 8);
    EXPECT_NEAR(p[1], 90, 5);
    EXPECT_NEAR(p[2], 40, 4);
    EXPECT_TRUE(isBackground(at(rgb, 0, 0)));
    EXPECT_TRUE(isBackground(at(rgb, windowWidth - 1, windowHeight - 1)));

    // The merged surface's depth is in the depth buffer: the plane is 1 m in front of the viewer.
    const Mat4 projection = OrbitCamera::projectionMatrix(float(windowWidth) / windowHeight);
    const float ndc = (projection(2, 2) * 1.0f + projection(3, 2)) / 1.0f;
    const auto depth = readDepth();
    EXPECT_NEAR(depth[size_t(cy) * windowWidth + cx], ndc * 0.5f + 0.5f, 2e-4f);
    EXPECT_EQ(depth[0], 1.0f);
}

TEST_F(VeltrixImage, TheMergeDrawsIntoTheViewAndLeavesTheRestOfTheWindowAlone)
{
    renderer->setPointClouds({placed(planeFrame(1.0f, 0, 0, 255, middle))});
    const int x0 = 40, width = windowWidth - x0;
    const auto rgb = frame(viewerAtCamera(), x0, 0, width, windowHeight);
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < x0; ++x)
            ASSERT_TRUE(isBackground(at(rgb, x, y))) << x << ", " << y;
    EXPECT_TRUE(isRed(at(rgb, x0 + width / 2, windowHeight / 2)));
    EXPECT_TRUE(isBackground(at(rgb, x0 + 1, 1)));
}

TEST_F(VeltrixImage, FiltersCloseDropoutsAlongTheRays)
{
    // Every other pixel lost: no grid cell is complete, so nothing forms a surface unless the
    // holes are filled.
    auto sparse = planeFrame(1.0f, 0, 255, 0, middle);
    for (int y = middle.y0; y < middle.y1; ++y)
        for (int x = middle.x0; x < middle.x1; ++x)
            if ((x + y) % 2 == 1)
                clearPixel(*sparse, x, y);
    renderer->setPointClouds({placed(sparse)});

    renderer->useReimplementedFilters = false;
    EXPECT_EQ(count(frame(viewerAtCamera()), isGreen), 0);

    renderer->useReimplementedFilters = true;
    const auto rgb = frame(viewerAtCamera());
    EXPECT_TRUE(isGreen(at(rgb, cx, cy)));
    EXPECT_GT(count(rgb, isGreen), windowWidth * windowHeight / 10);
    // A filled point lies on its own ray at the interpolated depth.
    const auto filled = readTexture(renderer->holeFilledPositionTextures[0].get(), 4);
    const size_t i = size_t(300) * 640 + 301;
    const auto& rays = *rayTable();
    EXPECT_NEAR(filled[i * 4 + 2], 1.0f, 1e-5f);
    EXPECT_NEAR(filled[i * 4 + 0], rays[i * 2], 1e-5f);
    EXPECT_NEAR(filled[i * 4 + 1], rays[i * 2 + 1], 1e-5f);
    const auto smoothed = readTexture(renderer->mlsVertexTextures[0].get(), 3);
    EXPECT_NEAR(smoothed[i * 3 + 2], 1.0f, 1e-3f);
}

TEST_F(VeltrixImage, DepthWithoutColourBorrowsANeighboursOnItsSurface)
{
    // One point the colour camera did not see, inside a green plane, and one beside a jump
    // to a red wall behind: the first takes its neighbour's colour and is kept, the second
    // has no coloured neighbour on its surface and stays rejected.
    auto cloud = planeFrame(1.0f, 0, 255, 0, middle);
    for (int y = 0; y < cameraHeight; ++y)
        for (int x = 0; x < cameraWidth; ++x)
            if (!middle.contains(x, y))
                setPixel(*cloud, x, y, 2.0f, 0, 0, 255);
    const int inner = 300 * 640 + 300, rim = 300 * 640 + middle.x0;
    std::memset(&cloud->colors[size_t(inner) * 4], 0, 4);
    std::memset(&cloud->colors[size_t(rim) * 4], 0, 4);
    std::memset(&cloud->colors[size_t(rim + 640) * 4], 0, 4);
    std::memset(&cloud->colors[size_t(rim - 640) * 4], 0, 4);
    std::memset(&cloud->colors[size_t(rim + 1) * 4], 0, 4);
    renderer->setPointClouds({placed(cloud)});
    frame(viewerAtCamera());
    const auto colours = readTexture(renderer->holeFilledColorTextures[0].get(), 4);
    const auto rejected = readTexture(renderer->rejectedTextures[0].get(), 1);
    EXPECT_EQ(colours[size_t(inner) * 4 + 1], 1.0f);
    EXPECT_EQ(colours[size_t(inner) * 4 + 3], 1.0f);
    EXPECT_LT(rejected[size_t(inner)], 0.25f);
    EXPECT_EQ(colours[size_t(rim) * 4 + 3], 0.0f);
    EXPECT_EQ(rejected[size_t(rim)], 1.0f);

    renderer->useReimplementedFilters = false;
    frame(viewerAtCamera());
    EXPECT_EQ(readTexture(renderer->rejectedTextures[0].get(), 1)[size_t(inner)], 1.0f);
}

TEST_F(VeltrixImage, OutlinesReachPastTheOutermostSamples)
{
    // A mesh through the samples would end at the outermost ones, short of where the
    // surface's outline lies; the smoothed grid moves its border points out, a quarter of a
    // pixel along a row or column (the merged image shows the outermost of the cameras that
    // see an outline) and 0.25 * 0.65 on each axis where both end.
    renderer->setPointClouds({placed(planeFrame(1.0f, 0, 0, 255, middle))});
    frame(viewerAtCamera());
    const auto smoothed = readTexture(renderer->mlsVertexTextures[0].get(), 3);
    const auto& rays = *rayTable();
    const auto ray = [&](int x, int y, int k) { return rays[(size_t(y) * 640 + x) * 2 + size_t(k)]; };
    const auto point = [&](int x, int y, int k) { return smoothed[(size_t(y) * 640 + x) * 3 + size_t(k)]; };
    struct Case {
        int x, y;   // pixel
        int dx, dy; // the side its row / column ends at (0: it does not)
    };
    const int left = middle.x0, right = middle.x1 - 1, top = middle.y0, bottom = middle.y1 - 1, y = 300, x = 300;
    for (const Case& c : {Case{x, y, 0, 0}, Case{left, y, -1, 0}, Case{right, y, 1, 0}, Case{x, top, 0, -1},
                          Case{x, bottom, 0, 1}, Case{left, top, -1, -1}, Case{left + 1, y, 0, 0}}) {
        const float z = point(c.x, c.y, 2);
        ASSERT_NEAR(z, 1.0f, 1e-3f) << c.x << ", " << c.y;
        const float push = 0.25f * (c.dx != 0 && c.dy != 0 ? 0.65f : 1.0f);
        const float expectedX = ray(c.x, c.y, 0) + push * (ray(c.x, c.y, 0) - ray(c.x - c.dx, c.y, 0));
        const float expectedY = ray(c.x, c.y, 1) + push * (ray(c.x, c.y, 1) - ray(c.x, c.y - c.dy, 1));
        EXPECT_NEAR(point(c.x, c.y, 0) / z, expectedX, 2e-6f) << c.x << ", " << c.y;
        EXPECT_NEAR(point(c.x, c.y, 1) / z, expectedY, 2e-6f) << c.x << ", " << c.y;
    }
}

TEST_F(VeltrixImage, OutlinePointsMoveOutAlongTheSurfaceNotAtTheirOwnDepth)
{
    // A plane turned about the vertical axis, 1 / z = 1 + 0.5 x / z: its depth falls to the
    // right. A point pushed out at its own depth would leave the plane, in front of it at the
    // left end and behind it at the right; the pushed points stay on it, to first order.
    auto cloud = emptyFrame();
    const auto& rays = *rayTable();
    const auto ray = [&](int x, int y) { return rays[(size_t(y) * 640 + x) * 2]; };
    for (int y = middle.y0; y < middle.y1; ++y)
        for (int x = middle.x0; x < middle.x1; ++x)
            setPixel(*cloud, x, y, 1.0f / (1.0f + 0.5f * ray(x, y)), 0, 0, 255);
    renderer->setPointClouds({placed(cloud)});
    frame(viewerAtCamera());
    const auto smoothed = readTexture(renderer->mlsVertexTextures[0].get(), 3);
    const auto point = [&](int x, int y, int k) { return smoothed[(size_t(y) * 640 + x) * 3 + size_t(k)]; };
    const int y = 300;
    for (const int x : {middle.x0, middle.x1 - 1, 300}) {
        const float z = point(x, y, 2), u = point(x, y, 0) / z;
        // On the plane: within a hundredth of a millimetre.
        EXPECT_NEAR(z, 1.0f / (1.0f + 0.5f * u), 1e-5f) << x;
        const bool rim = x != 300;
        // Out by a quarter pixel at the rims (the ray's test is OutlinesReachPastTheOutermostSamples),
        // so its depth moved too.
        EXPECT_NEAR(std::abs(u - ray(x, y)) * focal, rim ? 0.25f : 0.0f, 1e-3f) << x;
    }
}

TEST_F(VeltrixImage, OutlinesAlongEitherDiagonalCoverAlike)
{
    // Two half-planes through the view's centre, one bounded along each diagonal of the pixel
    // grid. Every grid quad on the first boundary keeps three corners but loses the corner its
    // fixed diagonal starts from; the quad's triangle of the three must still be drawn, or
    // that outline loses half a pixel at every step. Seen from 2.5 cm a camera pixel spans
    // several window pixels.
    const Mat4 close = Mat4::translation(0.0f, -1.0f, 1.0f - 0.975f);
    int covered[2] = {};
    for (int orientation = 0; orientation < 2; ++orientation) {
        auto cloud = emptyFrame();
        for (int y = 0; y < cameraHeight; ++y)
            for (int x = 0; x < cameraWidth; ++x) {
                const int u = x - 320, v = y - 288; // the optical axis passes between pixels 319 and 320, 287 and 288
                if ((orientation == 0 ? u + v + 1 : u - v) <= 0)
                    setPixel(*cloud, x, y, 1.0f, 0, 0, 255);
            }
        renderer->setPointClouds({placed(cloud)});
        const auto rgb = frame(close);
        covered[orientation] = windowWidth * windowHeight - count(rgb, isBackground);
    }
    EXPECT_GT(covered[0], windowWidth * windowHeight / 3);
    EXPECT_NEAR(covered[0], covered[1], windowWidth * windowHeight / 100) << covered[0] << " vs " << covered[1];
}

TEST_F(VeltrixImage, ErosionRebuildsAMixedDepthBetweenTwoSamplesOfOneSurfaceAndDropsALoneOne)
{
    // The plane's left rim holds one mixed depth; a lone point floats beside the plane.
    auto cloud = planeFrame(1.0f, 0, 0, 255, middle);
    const int rimX = middle.x0, rimY = 300, loneX = middle.x0 - 5, loneY = 300;
    setPixel(*cloud, rimX, rimY, 1.5f, 0, 0, 255);
    setPixel(*cloud, loneX, loneY, 1.0f, 0, 0, 255);
    renderer->setPointClouds({placed(cloud)});
    frame(viewerAtCamera());
    const auto eroded = readTexture(renderer->erodedPositionTextures[0].get(), 4);
    const auto& rays = *rayTable();
    const size_t rim = size_t(rimY) * 640 + rimX, lone = size_t(loneY) * 640 + loneX;
    // On its own ray, at the depth of its neighbours above and below.
    EXPECT_NEAR(eroded[rim * 4 + 2], 1.0f, 1e-5f);
    EXPECT_NEAR(eroded[rim * 4 + 0], rays[rim * 2], 1e-5f);
    EXPECT_NEAR(eroded[rim * 4 + 1], rays[rim * 2 + 1], 1e-5f);
    EXPECT_EQ(eroded[lone * 4 + 2], 0.0f);
}

TEST_F(VeltrixImage, FiltersDropMixedDepthsBetweenForegroundAndBackground)
{
    // A square at 1 m before a wall at 2 m; the square's outermost ring holds mixed depths,
    // and a 5 x 5 hole in the wall is too wide to fill.
    const Rect square{280, 248, 360, 328};
    auto cloud = planeFrame(2.0f, 255, 0, 0);
    for (int y = square.y0; y < square.y1; ++y)
        for (int x = square.x0; x < square.x1; ++x) {
            const bool ring = x == square.x0 || y == square.y0 || x == square.x1 - 1 || y == square.y1 - 1;
            setPixel(*cloud, x, y, ring ? 1.2f + 0.2f * float((x + y) % 4) : 1.0f, 0, 0, 255);
        }
    for (int y = 98; y < 103; ++y)
        for (int x = 100; x < 105; ++x)
            clearPixel(*cloud, x, y);
    renderer->setPointClouds({placed(cloud)});
    const auto input = [&](int x, int y) { return size_t(y) * 640 + x; };

    renderer->useReimplementedFilters = false;
    frame(viewerAtCamera());
    auto smoothed = readTexture(renderer->mlsVertexTextures[0].get(), 3);
    EXPECT_GT(smoothed[input(square.x0, 290) * 3 + 2], 1.1f);

    renderer->useReimplementedFilters = true;
    frame(viewerAtCamera());
    const auto eroded = readTexture(renderer->erodedPositionTextures[0].get(), 4);
    for (int y = square.y0 + 1; y < square.y1 - 1; y += 7) {
        EXPECT_EQ(eroded[input(square.x0, y) * 4 + 2], 0.0f) << y;
        EXPECT_EQ(eroded[input(square.x1 - 1, y) * 4 + 2], 0.0f) << y;
    }
    // The square's inner rim and the wall around it keep their points.
    EXPECT_EQ(eroded[input(square.x0 + 1, 290) * 4 + 2], 1.0f);
    EXPECT_EQ(eroded[input(square.x0 - 1, 290) * 4 + 2], 2.0f);
    EXPECT_EQ(eroded[input(square.x0 - 5, 290) * 4 + 2], 2.0f);
    // The wide hole stays open.
    EXPECT_EQ(eroded[input(102, 100) * 4 + 2], 0.0f);
    EXPECT_EQ(eroded[input(99, 100) * 4 + 2], 2.0f);
    smoothed = readTexture(renderer->mlsVertexTextures[0].get(), 3);
    EXPECT_EQ(smoothed[input(square.x0, 290) * 3 + 2], 0.0f);
}

TEST_F(VeltrixImage, TheClipBoxRejectsPointsOutsideItOnlyWhileClipping)
{
    renderer->setPointClouds({placed(planeFrame(1.0f, 0, 0, 255, middle))});
    // World +x shows on the left of the view; keep only x <= 0.
    renderer->clipMax[0] = 0.0f;
    auto rgb = frame(viewerAtCamera());
    EXPECT_TRUE(isBackground(at(rgb, cx - 10, cy)));
    EXPECT_TRUE(isRed(at(rgb, cx + 10, cy)));

    renderer->useReimplementedClipping = false;
    rgb = frame(viewerAtCamera());
    EXPECT_TRUE(isRed(at(rgb, cx - 10, cy)));
    EXPECT_TRUE(isRed(at(rgb, cx + 10, cy)));
    GLint shouldClip = -1;
    float clipMax[4] = {};
    glGetUniformiv(renderer->rejectionShader.programId(),
                   glGetUniformLocation(renderer->rejectionShader.programId(), "shouldClip"), &shouldClip);
    glGetUniformfv(renderer->rejectionShader.programId(),
                   glGetUniformLocation(renderer->rejectionShader.programId(), "clipMax"), clipMax);
    EXPECT_EQ(shouldClip, 0);
    EXPECT_EQ(clipMax[0], 0.0f);
    EXPECT_EQ(clipMax[1], 2.0f);

    // Points without colour are rejected too.
    auto colourless = planeFrame(1.0f, 0, 0, 255, middle);
    for (int y = middle.y0; y < middle.y1; ++y)
        std::memset(&colourless->colors[(size_t(y) * 640 + middle.x0) * 4], 0, size_t(middle.x1 - middle.x0) * 4);
    renderer->setPointClouds({placed(colourless)});
    EXPECT_EQ(count(frame(viewerAtCamera()), isBackground), windowWidth * windowHeight);
}

TEST_F(VeltrixImage, TheClipBoxCutsSurfacesAtItsFacesNotAtTheirLastSampleInside)
{
    // The plane's samples lie 2 mm apart, at odd millimetres of world x. Each face lies just
    // short of a sample, 1.45 mm past the last sample inside (the outline push taken off),
    // which a viewer 4 cm in front of the plane sees as nearly three pixels.
    renderer->setPointClouds({placed(planeFrame(1.0f, 0, 0, 255, middle))});
    const Mat4 view = Mat4::translation(0.0f, -1.0f, 0.04f);
    const Mat4 projection = OrbitCamera::projectionMatrix(float(windowWidth) / windowHeight);
    // The window column (from the left edge, continuous) where world x lies on the plane.
    const auto column = [&](float x) { return (projection(0, 0) * x / 0.04f + 1.0f) * 0.5f * float(windowWidth); };
    struct Case {
        const char* name;
        bool maxFace; // the face is clipMax's x, else clipMin's
        float face;
    };
    for (const Case& c : {Case{"max x", true, 0.00095f}, Case{"min x", false, -0.00095f}}) {
        SCOPED_TRACE(c.name);
        renderer->clipMin[0] = c.maxFace ? -1.0f : c.face;
        renderer->clipMax[0] = c.maxFace ? c.face : 1.0f;
        const auto rgb = frame(view);
        // World +x shows on the left: the box keeps the right of a max face, the left of a min face.
        EXPECT_TRUE(isRed(at(rgb, c.maxFace ? windowWidth - 1 : 0, cy)));
        EXPECT_TRUE(isBackground(at(rgb, c.maxFace ? 0 : windowWidth - 1, cy)));
        int edge = -1;
        for (int x = 1; x < windowWidth; ++x)
            if (isBackground(at(rgb, x - 1, cy)) != isBackground(at(rgb, x, cy)))
                edge = x;
        EXPECT_NEAR(float(edge), column(c.face), 0.75f);
    }
}

TEST_F(VeltrixImage, HighResolutionEncodingTakesColoursFromTheFullColourImage)
{
    // Each camera pixel (c, r) carries the coordinate of colour pixel (c * w / 640, r * h / 576)
    // of a colour image that is green in its left half and blue in its right; plain clouds
    // carry those colours themselves. Whichever way the source and this renderer's box are
    // set, the figure shows green and blue: never the encoded bytes, never black.
    struct Case {
        const char* name;
        int imageWidth, imageHeight; // 0: plain colours, no encoded coordinates
        bool box;                    // "High Resolution Encoding##2"
        Veltrix::ColorPath path;
    };
    const Case cases[] = {
        {"1536p encoded, box on", 2048, 1536, true, Veltrix::ColorPath::fullResolution},
        {"1536p encoded, box off", 2048, 1536, false, Veltrix::ColorPath::fullImagePerPoint},
        {"720p encoded, box on", 1280, 720, true, Veltrix::ColorPath::fullResolution},
        {"plain colours, box on", 0, 0, true, Veltrix::ColorPath::pointColors},
        {"plain colours, box off", 0, 0, false, Veltrix::ColorPath::pointColors},
        {"1536p encoded again, box on", 2048, 1536, true, Veltrix::ColorPath::fullResolution},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = planeFrame(1.0f, 0, 0, 0, middle);
        const int w = c.imageWidth, h = c.imageHeight;
        for (int r = middle.y0; r < middle.y1; ++r)
            for (int col = middle.x0; col < middle.x1; ++col) {
                uint8_t* bgra = &cloud->colors[(size_t(r) * 640 + col) * 4];
                if (w) {
                    encodeCoordinate(col * w / 640, r * h / 576, bgra);
                } else {
                    bgra[0] = col < 320 ? 0 : 255;
                    bgra[1] = col < 320 ? 255 : 0;
                    bgra[2] = 0;
                }
            }
        static constexpr uint8_t green[3] = {0, 255, 0}, blue[3] = {255, 0, 0};
        if (w)
            attachColorImage(*cloud, w, h, green, blue);
        renderer->setPointClouds({placed(cloud)});
        renderer->useHighResolutionEncoding = c.box;
        // Camera columns c < 320 lie at world x > 0, which the view shows on the left.
        const auto rgb = frame(viewerAtCamera());
        EXPECT_TRUE(isGreen(at(rgb, cx - 12, cy)));
        EXPECT_TRUE(isBlue(at(rgb, cx + 12, cy)));
        EXPECT_GT(count(rgb, isGreen), 300);
        EXPECT_GT(count(rgb, isBlue), 300);
        EXPECT_EQ(renderer->colorPath, c.path);
        EXPECT_NE(std::string(Veltrix::colorPathText(renderer->colorPath)),
                  Veltrix::colorPathText(Veltrix::ColorPath::none));
    }
    GLint unit = -1;
    glGetUniformiv(renderer->separateRenderingShader.programId(),
                   glGetUniformLocation(renderer->separateRenderingShader.programId(), "highResTexture"), &unit);
    EXPECT_EQ(unit, 7);
}

TEST_F(VeltrixImage, BlendedBlockNumbersAreRepairedBeforeTheColourImageIsSampled)
{
    // As above, but every fourth camera row carries what a colour sample across a block-row
    // border gives: green at the border (252) and a block number 16 columns off, which points
    // into the blue half.
    auto cloud = planeFrame(1.0f, 0, 0, 0, middle);
    for (int r = middle.y0; r < middle.y1; ++r)
        for (int c = middle.x0; c < middle.x1; ++c) {
            uint8_t* bgra = &cloud->colors[(size_t(r) * 640 + c) * 4];
            encodeCoordinate(c * 16 / 5, r * 8 / 3, bgra);
            if (r % 4 == 0 && c < 320) {
                bgra[1] = 252;
                bgra[0] = uint8_t(bgra[0] + 16);
            }
        }
    cloud->highResWidth = 2048;
    cloud->highResHeight = 1536;
    cloud->highResColors.reset(new uint8_t[size_t(2048) * 1536 * 4]);
    for (size_t i = 0; i < size_t(2048) * 1536; ++i) {
        const bool left = i % 2048 < 1024;
        uint8_t* p = &cloud->highResColors[i * 4];
        p[0] = left ? 0 : 255;
        p[1] = left ? 255 : 0;
        p[2] = 0;
        p[3] = 255;
    }
    renderer->setPointClouds({placed(cloud)});
    renderer->useHighResolutionEncoding = true;
    const auto blueOnTheLeft = [&](const std::vector<uint8_t>& rgb) {
        int n = 0;
        for (int y = 0; y < windowHeight; ++y)
            for (int x = 0; x < cx - 2; ++x)
                n += isBlue(at(rgb, x, y));
        return n;
    };

    renderer->useReimplementedFilters = false;
    EXPECT_GT(blueOnTheLeft(frame(viewerAtCamera())), 50);
    renderer->useReimplementedFilters = true;
    const auto rgb = frame(viewerAtCamera());
    EXPECT_EQ(blueOnTheLeft(rgb), 0);
    EXPECT_TRUE(isGreen(at(rgb, cx - 12, cy)));
}

TEST_F(VeltrixImage, CamerasOnOneSurfaceAreBlendedAndOnesFarBehindAreLeftOut)
{
    auto red = placed(planeFrame(1.0f, 0, 0, 255, middle));
    auto blue = placed(planeFrame(1.0f, 255, 0, 0, middle));
    renderer->setPointClouds({red, blue});
    auto rgb = frame(viewerAtCamera());
    // Both contribute; the major camera of the neighbourhood (the first, on a tie) more.
    const uint8_t* p = at(rgb, cx, cy);
    EXPECT_GT(p[0], 40);
    EXPECT_GT(p[2], 40);
    EXPECT_NEAR(p[0] + p[2], 255, 12);

    // The blue camera's surface 30 cm behind the red one: another surface, not blended.
    renderer->setPointClouds({red, placed(planeFrame(1.3f, 255, 0, 0))});
    rgb = frame(viewerAtCamera());
    EXPECT_TRUE(isRed(at(rgb, cx, cy)));
    // Where the red one has nothing, the blue one shows.
    EXPECT_TRUE(isBlue(at(rgb, 2, 2)));
}

// Another dataset's lens: a renderer that has shown one dataset draws the next exactly as a
// fresh renderer does, so every camera's rays follow the clouds it is handed.
TEST_F(VeltrixImage, TheBackOfASurfaceSeenThroughAnUnseenPatchTakesTheFrontAroundIt)
{
    // The first camera sees a red wall 1 m in front of it, except for a patch around the
    // view's centre; a second camera faces it from 2 m away and sees a green wall 10 cm
    // behind the red one, whose back the viewer (at the first camera) sees through the patch.
    // The inside of an object is never its colour: the patch takes the red around it, and
    // its depth where the red encloses it at one depth on three sides or more; bounded by
    // red on two sides only (an unseen corner) it keeps its own depth.
    struct Case {
        const char* name;
        int x1, y1;        // the patch [300, x1) x [268, y1) in the first camera's image
        float viewerDepth; // of the patch's centre
    };
    const Case cases[] = {
        {"four sides", 340, 308, 1.0f}, {"three sides", 640, 308, 1.0f}, {"two sides", 640, 576, 1.1f}};
    Mat4 facing = Mat4::identity();
    facing(1, 1) = -1.0f;
    facing(2, 2) = -1.0f;
    facing(3, 1) = 1.0f;
    facing(3, 2) = 1.0f;
    auto green = planeFrame(0.9f, 0, 255, 0);
    green->modelMatrix = facing;
    const Mat4 projection = OrbitCamera::projectionMatrix(float(windowWidth) / windowHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto red = planeFrame(1.0f, 0, 0, 255);
        for (int y = 268; y < c.y1; ++y)
            for (int x = 300; x < c.x1; ++x)
                clearPixel(*red, x, y);
        renderer->setPointClouds({placed(red), green});
        const auto rgb = frame(viewerAtCamera());
        EXPECT_TRUE(isRed(at(rgb, cx, cy)));
        const float ndc = projection(2, 2) + projection(3, 2) / c.viewerDepth;
        EXPECT_NEAR(readDepth()[size_t(cy) * windowWidth + cx], ndc * 0.5f + 0.5f, 2e-5f);
    }
}

TEST_F(VeltrixImage, ASecondDatasetRendersAsInAFreshRenderer)
{
    // A plane with dropouts, whose filling follows the rays of the lens it was filmed with.
    const auto filmed = [](float f, const std::shared_ptr<const std::vector<float>>& lens) {
        auto cloud = emptyFrame();
        cloud->imageTo3DLookup = lens;
        for (int y = middle.y0; y < middle.y1; ++y)
            for (int x = middle.x0; x < middle.x1; ++x) {
                if ((x + 2 * y) % 5 == 0)
                    continue;
                const size_t i = size_t(y) * 640 + x;
                const float z = 1.0f + 0.002f * float(x - middle.x0);
                float* p = &cloud->positions[i * 4];
                p[0] = (float(x) + 0.5f - 320) / f * z;
                p[1] = (float(y) + 0.5f - 288) / f * z;
                p[2] = z;
                uint8_t* c = &cloud->colors[i * 4];
                c[0] = uint8_t(x);
                c[1] = uint8_t(y);
                c[2] = 200;
                c[3] = 255;
            }
        return placed(cloud);
    };
    const auto lens = [](float f) {
        auto t = std::make_shared<std::vector<float>>(size_t(640) * 576 * 2);
        for (int r = 0; r < 576; ++r)
            for (int c = 0; c < 640; ++c) {
                (*t)[(size_t(r) * 640 + c) * 2] = (float(c) + 0.5f - 320) / f;
                (*t)[(size_t(r) * 640 + c) * 2 + 1] = (float(r) + 0.5f - 288) / f;
            }
        return std::shared_ptr<const std::vector<float>>(t);
    };
    const auto first = lens(500.0f), second = lens(350.0f);
    // The first dataset: camera 1 with a table, camera 0 without one.
    auto noTable = filmed(500.0f, first);
    noTable->imageTo3DLookup.reset();
    renderer->setPointClouds({noTable, filmed(500.0f, first)});
    frame(viewerAtCamera());

    const PointCloudSet next = {filmed(350.0f, second), filmed(350.0f, second)};
    renderer->setPointClouds(next);
    const auto shown = frame(viewerAtCamera());
    EXPECT_EQ(readTexture(renderer->lookupTextures[0].get(), 2), *second);
    EXPECT_EQ(readTexture(renderer->lookupTextures[1].get(), 2), *second);

    auto fresh = std::make_shared<Veltrix>();
    std::swap(renderer, fresh);
    renderer->setPointClouds(next);
    const auto expected = frame(viewerAtCamera());
    EXPECT_EQ(shown, expected);
    std::swap(renderer, fresh);
}

// The camera tint is applied where each camera's colour is final: the view shows what
// tinting the colour bytes of the frame showed, to within the rounding of halved bytes
// through the filters and the interpolation, and a tinted frame covers what it covered.
TEST_F(VeltrixImage, TintShowsWhatTintedPixelsShowed)
{
    auto cloud = planeFrame(1.0f, 0, 0, 0, middle);
    for (int y = middle.y0; y < middle.y1; ++y)
        for (int x = middle.x0; x < middle.x1; ++x) {
            uint8_t* bgra = &cloud->colors[(size_t(y) * 640 + x) * 4];
            bgra[0] = uint8_t(x - middle.x0);
            bgra[1] = uint8_t(60 + (y - middle.y0) / 2);
            bgra[2] = 200;
        }
    static constexpr float hue[3] = {0.571f, 0, 1};
    renderer->setPointClouds({placed(tintedPixels(*cloud, hue))});
    const auto before = frame(viewerAtCamera());
    renderer->setPointClouds({placed(markedTinted(*cloud, hue))});
    const auto after = frame(viewerAtCamera());
    ASSERT_EQ(after.size(), before.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        const int d = std::abs(int(after[i]) - int(before[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    EXPECT_LE(worst, 3);
    EXPECT_LT(sum / double(after.size()), 0.5);
    EXPECT_EQ(count(after, isBackground), count(before, isBackground));
    EXPECT_LT(count(after, isBackground), windowWidth * windowHeight - 300) << "the plane is in view";
}

// Two cameras on one plane, the second 10 % brighter in every channel (another exposure):
// the left part only the first sees, the right part only the second, the middle both. With
// "Balance Camera Colours" the two parts match (but for the dead band) and the gains meet halfway, steady from
// frame to frame and through a frame that misses a camera; without it, or with equal
// cameras, nothing changes. Tinted cameras keep their colours.
TEST_F(VeltrixImage, BalancedCameraColoursLeaveNoSeamBetweenUnequalExposures)
{
    const Rect left{180, 188, 380, 388}, right{260, 188, 460, 388};
    struct Case {
        const char* name;
        bool balance;
        float gain; // of the second camera
        bool tinted;
        float correctionRatio; // first camera's correction over the second's, before the dead band
        bool seam;
    };
    const Case cases[] = {
        {"balanced", true, 1.1f, false, 1.1f, false},
        {"box off", false, 1.1f, false, 1.0f, true},
        {"equal cameras", true, 1.0f, false, 1.0f, false},
        {"tinted", true, 1.1f, true, 1.0f, true},
    };
    const auto scaled = [](uint8_t value, float gain) { return uint8_t(std::lround(value * gain)); };
    // Where each camera alone draws.
    renderer->setPointClouds({placed(planeFrame(1.0f, 100, 120, 140, left))});
    frame(viewerAtCamera());
    const auto firstDepth = readDepth();
    renderer->setPointClouds({nullptr, placed(planeFrame(1.0f, 100, 120, 140, right))});
    frame(viewerAtCamera());
    const auto secondDepth = readDepth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer = std::make_shared<Veltrix>();
        renderer->balanceCameraColours = c.balance;
        auto first = placed(planeFrame(1.0f, 100, 120, 140, left));
        auto second = placed(planeFrame(1.0f, scaled(100, c.gain), scaled(120, c.gain), scaled(140, c.gain), right));
        first->tinted = second->tinted = c.tinted;
        renderer->setPointClouds({first, second});
        std::vector<uint8_t> rgb;
        std::vector<float> corrections;
        for (int repeat = 0; repeat < 2; ++repeat) {
            rgb = frame(viewerAtCamera());
            const auto now = renderer->colourCorrections();
            // Steady from frame to frame on a still scene.
            for (size_t k = 0; k < corrections.size(); ++k)
                EXPECT_NEAR(now[k], corrections[k], 1e-4) << k;
            corrections = now;
        }
        ASSERT_EQ(corrections.size(), size_t(Veltrix::cameraSlots) * 3);
        // A frame without the second camera neither changes the first's colours nor starts
        // the estimate afresh.
        renderer->setPointClouds({first, nullptr});
        frame(viewerAtCamera());
        const auto alone = renderer->colourCorrections();
        renderer->setPointClouds({first, second});
        frame(viewerAtCamera());
        const auto back = renderer->colourCorrections();
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(alone[size_t(channel)], corrections[size_t(channel)], 1e-4);
            EXPECT_EQ(alone[3 + size_t(channel)], 1.0f) << "a missing camera is left as it is";
            for (size_t k : {size_t(channel), 3 + size_t(channel)})
                EXPECT_NEAR(back[k], corrections[k], 1e-4) << k;
        }
        for (int channel = 0; channel < 3; ++channel) {
            // Each camera's log gain comes the dead band closer to 0.
            const float expected =
                c.correctionRatio == 1.0f ? 1.0f : c.correctionRatio * std::exp(-2 * Veltrix::colourDeadband);
            EXPECT_NEAR(corrections[size_t(channel)] / corrections[3 + size_t(channel)], expected, 0.01);
            // Halfway: the rig's mean colour stays.
            EXPECT_NEAR(corrections[size_t(channel)] * corrections[3 + size_t(channel)], 1.0f, 0.002);
            for (int k = 2; k < Veltrix::cameraSlots; ++k)
                EXPECT_EQ(corrections[size_t(k) * 3 + size_t(channel)], 1.0f);
        }

        double sums[2][3] = {};
        int counts[2] = {};
        for (int y = 0; y < windowHeight; ++y)
            for (int x = 0; x < windowWidth; ++x) {
                const size_t i = size_t(y) * windowWidth + x;
                const bool a = firstDepth[i] < 1.0f, b = secondDepth[i] < 1.0f;
                if (a == b)
                    continue;
                ++counts[a ? 0 : 1];
                for (int channel = 0; channel < 3; ++channel)
                    sums[a ? 0 : 1][channel] += at(rgb, x, y)[channel];
            }
        ASSERT_GT(counts[0], 50);
        ASSERT_GT(counts[1], 50);
        for (int channel = 0; channel < 3; ++channel) {
            const double difference = sums[1][channel] / counts[1] - sums[0][channel] / counts[0];
            // What the dead band leaves of the seam, and rounding.
            const double left = (std::exp(2 * Veltrix::colourDeadband) - 1) * sums[0][channel] / counts[0] + 1.5;
            if (c.seam)
                EXPECT_GT(std::abs(difference), c.tinted ? 2.0 : 8.0) << channel;
            else
                EXPECT_LT(std::abs(difference), left) << channel;
        }
    }
}

TEST_F(VeltrixImage, ARimSeenEdgeOnBeforeAFartherSurfaceTakesHalfItsColour)
{
    // The first camera sees a red surface that turns away from the view towards one end (1 cm
    // deeper per pixel, about 80 degrees to the rays), or stays facing it; a second camera,
    // 30 cm beside it, sees a blue wall 1.8 m away wherever the red surface does not hide
    // it. The outermost pixel of a rim seen edge-on lies a pixel either way as the cameras'
    // noise has it: it takes half of the colour behind it. A rim that faces the view stays
    // red, and so does a rim with nothing behind it.
    struct Case {
        const char* name;
        float slope; // metres deeper per pixel over [270, 320)
        bool wallBehind, mixed;
    };
    for (const Case& c : {Case{"edge-on", 0.01f, true, true}, Case{"facing the view", 0.0f, true, false},
                          Case{"edge-on, nothing behind", 0.01f, false, false}}) {
        SCOPED_TRACE(c.name);
        const auto depthAt = [&](int x) { return 1.0f + c.slope * float(std::max(0, x - 270)); };
        auto surface = redSurfaceAt(depthAt);
        if (c.wallBehind)
            renderer->setPointClouds({surface, wallBesideSurface(depthAt)});
        else
            renderer->setPointClouds({surface});
        const auto rgb = frame(viewerAtCamera());
        expectRimMixed(rgb, c.mixed);
    }
}

TEST_F(VeltrixImage, ARimThatEveryCameraShowingItSeesStretchedTakesHalfTheColourBehindIt)
{
    // Two cameras at one place see the red surface of the rim test above; where it turns away
    // from them (1 cm deeper per pixel, about 80 degrees to their rays, so its triangles are
    // five times longer than facing them) their noise along their rays would place its outline
    // a pixel either way: with a blue wall seen behind it by a third camera, its outermost
    // pixel takes half of the blue. Both agree on the rim, so the rule for a rim that one
    // camera alone shows does not apply. A surface facing them stays red at its rim.
    struct Case {
        const char* name;
        float slope; // metres deeper per pixel over [270, 320)
        bool mixed;
    };
    for (const Case& c : {Case{"stretched for both", 0.01f, true}, Case{"facing both", 0.0f, false}}) {
        SCOPED_TRACE(c.name);
        const auto depthAt = [&](int x) { return 1.0f + c.slope * float(std::max(0, x - 270)); };
        renderer->setPointClouds({redSurfaceAt(depthAt), redSurfaceAt(depthAt), wallBesideSurface(depthAt)});
        const auto rgb = frame(viewerAtCamera());
        expectRimMixed(rgb, c.mixed);
    }
}
