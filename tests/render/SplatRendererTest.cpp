#include "render/SplatRenderer.h"

#include "support/RendererView.h"
#include "support/TestClouds.h"

#include <gtest/gtest.h>

namespace {

constexpr int W = 64, H = 48;

class SplatRendererTest : public RendererView<SplatRenderer, W, H> {
protected:
    SplatRendererTest() : RendererView(2.0f) {}

    // The window pixel (x right, y up) a world point projects to.
    void pixelOf(float x, float y, float z, int& px, int& py) const
    {
        const Vec4 clip = OrbitCamera::projectionMatrix(float(W) / H) * camera.viewMatrix() * Vec4{x, y, z, 1};
        px = int((clip.x / clip.w + 1) * 0.5f * W);
        py = int((clip.y / clip.w + 1) * 0.5f * H);
    }

    static bool isGrey(const uint8_t* p)
    {
        return p[0] > 120 && p[0] < 135 && p[1] > 120 && p[1] < 135 && p[2] > 120 && p[2] < 135;
    }
};

} // namespace

TEST_F(SplatRendererTest, PointLandsOnItsPixelWithRedAndBlueSwappedBack)
{
    // BGRA bytes (10, 20, 200): shown as red 200, green 20, blue 10.
    auto cloud = makeCloud(1, 1, 0.1f, 0.05f, 0.2f, 10, 20, 200);
    cloud->modelMatrix = Mat4::translation(0.1f, 0.05f, -0.2f); // world point (0.2, 0.1, 0)
    renderer->setPointClouds({cloud});
    const auto pixels = draw();
    int px = 0, py = 0;
    pixelOf(0.2f, 0.1f, 0.0f, px, py);
    ASSERT_LT(px, W / 2) << "world +x must appear on the left";
    const uint8_t* p = target->at(pixels, px, py);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    // A 3-pixel point: 9 pixels of that colour, nothing else drawn.
    EXPECT_EQ(count(pixels, 200, 20, 10), 9);
    EXPECT_TRUE(isGrey(target->at(pixels, W - 1 - px, py)));
}

TEST_F(SplatRendererTest, PointSizeSetsTheSplatDiameter)
{
    renderer->setPointClouds({makeCloud(1, 1, 0, 0, 0.5f, 0, 255, 0)});
    renderer->pointSize = 8;
    EXPECT_EQ(count(draw(), 0, 255, 0), 64);
    renderer->pointSize = 1;
    EXPECT_EQ(count(draw(), 0, 255, 0), 1);
}

TEST_F(SplatRendererTest, BlackPointsVanishOnlyWhileDiscarding)
{
    renderer->setPointClouds({makeCloud(1, 1, 0, 0, 0.5f, 0, 0, 0)});
    EXPECT_EQ(count(draw(), 0, 0, 0), 0);
    renderer->discardBlackPixels = false;
    EXPECT_EQ(count(draw(), 0, 0, 0), 9);
}

TEST_F(SplatRendererTest, PixelsWithoutDepthAreNotDrawn)
{
    renderer->setPointClouds({makeCloud(2, 2, 0, 0, 0, 255, 255, 255)});
    camera.target[2] = 0; // the camera origin is in view
    EXPECT_EQ(count(draw(), 255, 255, 255), 0);
}

TEST_F(SplatRendererTest, EmptyListsAndEmptyEntriesDrawNothingAndKeepTheStorage)
{
    renderer->setPointClouds({});
    auto pixels = draw();
    EXPECT_EQ(count(pixels, 127, 127, 127) + count(pixels, 128, 128, 128), W * H);
    EXPECT_EQ(renderer->textureWidth, -1);

    auto zero = std::make_shared<OrganizedPointCloud>();
    renderer->setPointClouds({nullptr, zero});
    pixels = draw();
    EXPECT_EQ(count(pixels, 127, 127, 127) + count(pixels, 128, 128, 128), W * H);
    EXPECT_EQ(renderer->textureWidth, -1);
    EXPECT_EQ(renderer->textureHeight, -1);
}

TEST_F(SplatRendererTest, CamerasOfDifferentSizesBothDrawEveryFrame)
{
    auto small = makeCloud(2, 1, -0.3f, 0, 0.5f, 0, 0, 255); // red
    auto large = makeCloud(3, 2, 0.3f, 0, 0.5f, 255, 0, 0);  // blue
    renderer->setPointClouds({small, large});
    for (int frame = 0; frame < 3; ++frame) {
        const auto pixels = draw();
        EXPECT_EQ(count(pixels, 255, 0, 0), 9) << "frame " << frame;
        EXPECT_EQ(count(pixels, 0, 0, 255), 9) << "frame " << frame;
        EXPECT_EQ(renderer->textureWidth, 3);
    }
    // Positions change between frames: the textures, not the stale vertex buffer, place points.
    auto moved = makeCloud(2, 1, -0.3f, 0.3f, 0.5f, 0, 0, 255);
    renderer->setPointClouds({moved, large});
    const auto pixels = draw();
    int px = 0, py = 0;
    pixelOf(-0.3f, 0.3f, 0.5f, px, py);
    const uint8_t* p = target->at(pixels, px, py);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[2], 0);
}

// With high-resolution encoding a point's colour bytes are the coordinate of a pixel of the
// colour image the cloud carries: the point shows that pixel's colour, never the bytes; a
// point no colour reached (all bytes zero) is black, so dropped while discarding. A cloud
// without a colour image after one shows its own colours again.
TEST_F(SplatRendererTest, EncodedColoursAreLookedUpInTheColourImage)
{
    static constexpr uint8_t left[3] = {30, 200, 10}, right[3] = {220, 40, 90}; // BGR
    struct Case {
        const char* name;
        int x, y;           // the colour-image pixel encoded; x < 0: no colour
        const uint8_t* bgr; // the colour shown, none: nothing drawn
    };
    const Case cases[] = {
        {"left half", 100, 70, left},   // block 33: mirrored in both directions
        {"right half", 200, 20, right}, // block 3
        {"no colour", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = makeCloud(1, 1, 0, 0, 0.5f);
        if (c.x >= 0)
            encodeCoordinate(c.x, c.y, cloud->colors.get());
        else
            std::fill_n(cloud->colors.get(), 4, uint8_t(0));
        const uint8_t* encoded = cloud->colors.get();
        attachColorImage(*cloud, 256, 128, left, right);
        renderer->setPointClouds({cloud});
        const auto pixels = draw();
        EXPECT_EQ(count(pixels, encoded[2], encoded[1], encoded[0]), 0) << "the encoded bytes are shown";
        if (c.bgr)
            EXPECT_EQ(count(pixels, c.bgr[2], c.bgr[1], c.bgr[0]), 9);
        else
            EXPECT_EQ(count(pixels, 127, 127, 127) + count(pixels, 128, 128, 128), W * H);
    }
    renderer->setPointClouds({makeCloud(1, 1, 0, 0, 0.5f, 0, 0, 255)});
    EXPECT_EQ(count(draw(), 255, 0, 0), 9);
}

// The camera tint is the shader's: a point shows exactly what tinting its colour bytes
// showed, for every hue and colour (and through a colour image), and a point without colour
// stays undrawn while discarding black.
TEST_F(SplatRendererTest, TintShowsWhatTintedPixelsShowedAndDrawsNoPointMore)
{
    static constexpr float hues[][3] = {{1, 0, 0}, {1, 0.857f, 0}, {0, 1, 0.286f}, {0.571f, 0, 1}};
    static constexpr uint8_t colours[][3] = {{10, 20, 200}, {255, 255, 255}, {1, 0, 0}, {77, 133, 9}}; // BGR
    for (const auto& hue : hues)
        for (const auto& bgr : colours) {
            SCOPED_TRACE(std::to_string(hue[1]) + " " + std::to_string(bgr[1]));
            auto cloud = makeCloud(1, 1, 0, 0, 0.5f, bgr[0], bgr[1], bgr[2]);
            renderer->setPointClouds({tintedPixels(*cloud, hue)});
            const auto before = draw();
            renderer->setPointClouds({markedTinted(*cloud, hue)});
            EXPECT_EQ(draw(), before);
        }
    static constexpr uint8_t left[3] = {30, 200, 10}, right[3] = {220, 40, 90};
    auto encoded = makeCloud(1, 1, 0, 0, 0.5f);
    encodeCoordinate(200, 20, encoded->colors.get());
    attachColorImage(*encoded, 256, 128, left, right);
    renderer->setPointClouds({tintedPixels(*encoded, hues[3])});
    const auto before = draw();
    EXPECT_EQ(count(before, 127, 127, 127) + count(before, 128, 128, 128), W * H - 9);
    renderer->setPointClouds({markedTinted(*encoded, hues[3])});
    EXPECT_EQ(draw(), before);

    auto colourless = makeCloud(1, 1, 0, 0, 0.5f);
    std::fill_n(colourless->colors.get(), 4, uint8_t(0));
    renderer->setPointClouds({markedTinted(*colourless, hues[0])});
    const auto pixels = draw();
    EXPECT_EQ(count(pixels, 127, 127, 127) + count(pixels, 128, 128, 128), W * H);
}
