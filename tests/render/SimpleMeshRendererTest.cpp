/*
 * Draws small synthetic point clouds as a mesh into a 64 x 48 target and judges the result by
 * counting pixels of an exact colour. Clouds are built with colours in blue, green, red order,
 * while the pixels read back are red, green, blue, so expected values appear reversed. The fixture
 * sets an edge limit suited to the grids; a test then hands over clouds, draws, and may change a
 * setting and draw the same clouds again. The index layout is checked separately, without drawing.
 */
#include "render/SimpleMeshRenderer.h"

#include "support/RendererView.h"
#include "support/TestClouds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int W = 64, H = 48;

// A w x h grid of points spaced `step` metres at depth z, facing the camera.
std::shared_ptr<OrganizedPointCloud> grid(int w, int h, float step, float z, uint8_t b, uint8_t g, uint8_t r)
{
    auto cloud = makeCloud(w, h, 0, 0, z, b, g, r);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &cloud->positions[size_t(y * w + x) * 4];
            // Centres the grid on the axis: with w = 11 and step 0.1, x runs from -0.5 to 0.5. A
            // grid one point wide lands at 0. Depth stays as makeCloud set it.
            p[0] = (x - (w - 1) * 0.5f) * step;
            p[1] = (y - (h - 1) * 0.5f) * step;
        }
    return cloud;
}

class SimpleMeshRendererTest : public RendererView<SimpleMeshRenderer, W, H> {
protected:
    SimpleMeshRendererTest() : RendererView(1.0f) {}

    void SetUp() override
    {
        RendererView::SetUp();
        // The limit must also admit a cell's diagonal, 0.1 * sqrt(2) or about 0.141 m, so a
        // coarser grid would lose its flat cells too.
        renderer->maxEdgeLength = 0.15f; // the test grids are spaced 0.1 m
    }
};

} // namespace

TEST(SimpleMeshGrid, TwoTrianglesPerCellRowByRow)
{
    struct Case {
        int w, h;
        std::vector<uint32_t> expected;
    };
    // Points are numbered row by row, so a 2 x 2 grid has 0 1 above 2 3 and splits along the
    // diagonal 0-3. A grid one point wide or high has no cells and must give no indices.
    for (const Case& c : {Case{2, 2, {0, 2, 3, 3, 1, 0}}, Case{3, 2, {0, 3, 4, 4, 1, 0, 1, 4, 5, 5, 2, 1}},
                          Case{1, 5, {}}, Case{4, 1, {}}}) {
        size_t n = 0;
        auto indices = SimpleMeshRenderer::gridIndices(c.w, c.h, n);
        ASSERT_EQ(n, c.expected.size()) << c.w << "x" << c.h;
        EXPECT_EQ(std::vector<uint32_t>(indices.get(), indices.get() + n), c.expected) << c.w << "x" << c.h;
    }
    size_t n = 0;
    auto full = SimpleMeshRenderer::gridIndices(640, 576, n);
    EXPECT_EQ(n, size_t(6) * 639 * 575);
    // The last cell starts at row 574, column 638, and its second triangle ends on that starting
    // corner: 367998.
    EXPECT_EQ(full[n - 1], uint32_t(574 * 640 + 638));
}

TEST_F(SimpleMeshRendererTest, FlatSurfaceIsFilledInItsColour)
{
    // 1 m wide, 1.5 m from the eye: a solid block around the view centre.
    renderer->setPointClouds({grid(11, 11, 0.1f, 0.5f, 10, 20, 200)});
    const auto pixels = draw();
    const int filled = count(pixels, 200, 20, 10);
    EXPECT_GT(filled, 300);
    const uint8_t* centre = target->at(pixels, W / 2, H / 2);
    EXPECT_EQ(centre[0], 200);
    EXPECT_EQ(centre[2], 10);
}

TEST_F(SimpleMeshRendererTest, TrianglesAcrossADepthJumpDisappear)
{
    auto cloud = grid(11, 11, 0.1f, 0.5f, 0, 255, 0);
    // The right half steps 0.3 m back: every cell spanning the step has a long edge.
    for (int y = 0; y < 11; ++y)
        for (int x = 6; x < 11; ++x)
            cloud->positions[size_t(y * 11 + x) * 4 + 2] = 0.8f;
    renderer->setPointClouds({cloud});
    const int withCut = count(draw(), 0, 255, 0);
    // Edges across the step measure sqrt(0.1² + 0.3²), about 0.32 m, and diagonals about 0.33 m:
    // over the fixture's 0.15 but under 1.0. Only the ten cells between columns 5 and 6 differ
    // between the two draws.
    renderer->maxEdgeLength = 1.0f;
    const int bridged = count(draw(), 0, 255, 0);
    EXPECT_GT(bridged, withCut + 100) << "the cells across the step were not dropped";
    EXPECT_GT(withCut, 400) << "flat cells must stay";
}

TEST_F(SimpleMeshRendererTest, BlackSurfaceAndPixelsWithoutDepthAreNotDrawn)
{
    renderer->setPointClouds({grid(11, 11, 0.1f, 0.5f, 0, 0, 0)});
    EXPECT_EQ(count(draw(), 0, 0, 0), 0);
    renderer->discardBlackPixels = false;
    EXPECT_GT(count(draw(), 0, 0, 0), 300);

    // White points with black discarding already off, spaced within the edge limit: only the zero
    // depth is left to keep them from being drawn.
    auto noDepth = grid(11, 11, 0.1f, 0.0f, 255, 255, 255);
    renderer->setPointClouds({noDepth});
    EXPECT_EQ(count(draw(), 255, 255, 255), 0);
}

TEST_F(SimpleMeshRendererTest, ThinCloudsDrawNothingAndTheNextSizeRebuilds)
{
    renderer->setPointClouds({grid(1, 11, 0.1f, 0.5f, 255, 0, 0)});
    EXPECT_EQ(count(draw(), 0, 0, 255), 0);
    EXPECT_EQ(renderer->textureWidth, 1);
    // Both clouds are 11 wide but differ in height, and the one without cells comes first, so it
    // must not stop the second from being drawn.
    renderer->setPointClouds({grid(11, 1, 0.1f, 0.5f, 255, 0, 0), grid(11, 11, 0.1f, 0.5f, 255, 0, 0)});
    EXPECT_GT(count(draw(), 0, 0, 255), 300);
    EXPECT_EQ(renderer->textureWidth, 11);
    EXPECT_EQ(renderer->textureHeight, 11);
}

// With high-resolution encoding every vertex takes the colour of the colour-image pixel its
// bytes encode, so the surface shows the image's colours, never the encoded bytes.
TEST_F(SimpleMeshRendererTest, EncodedColoursAreLookedUpInTheColourImage)
{
    static constexpr uint8_t left[3] = {30, 200, 10}, right[3] = {220, 40, 90}; // BGR
    for (const bool leftHalf : {true, false}) {
        SCOPED_TRACE(leftHalf ? "left half" : "right half");
        auto cloud = grid(11, 11, 0.1f, 0.5f, 0, 0, 0);
        // Every vertex encodes a different pixel, x 70 to 80 or 140 to 150, staying on one side of
        // the 256-wide image's middle at 128. The whole surface should therefore show a single
        // colour.
        for (int i = 0; i < 11 * 11; ++i)
            encodeCoordinate(leftHalf ? 70 + i % 11 : 140 + i % 11, 90 + i / 11, &cloud->colors[size_t(i) * 4]);
        attachColorImage(*cloud, 256, 128, left, right);
        renderer->setPointClouds({cloud});
        const auto pixels = draw();
        const uint8_t* bgr = leftHalf ? left : right;
        EXPECT_GT(count(pixels, bgr[2], bgr[1], bgr[0]), 300);
        const uint8_t* centre = target->at(pixels, W / 2, H / 2);
        EXPECT_EQ(centre[0], bgr[2]);
        EXPECT_EQ(centre[1], bgr[1]);
        EXPECT_EQ(centre[2], bgr[0]);
    }
    renderer->setPointClouds({grid(11, 11, 0.1f, 0.5f, 10, 20, 200)});
    EXPECT_GT(count(draw(), 200, 20, 10), 300) << "a cloud without a colour image shows its own colours";
}

// The camera tint is the shader's: the surface shows what tinting its colour bytes showed.
TEST_F(SimpleMeshRendererTest, TintShowsWhatTintedPixelsShowed)
{
    static constexpr float hues[][3] = {{1, 0, 0}, {0, 1, 0.286f}, {0.571f, 0, 1}};
    for (const auto& hue : hues) {
        auto cloud = grid(11, 11, 0.1f, 0.5f, 10, 121, 200);
        // The largest index is 120, so the byte reaches 240 without wrapping.
        for (int i = 0; i < 11 * 11; ++i)
            cloud->colors[size_t(i) * 4] = uint8_t(i * 2); // blue varies across the surface
        renderer->setPointClouds({tintedPixels(*cloud, hue)});
        const auto before = draw();
        renderer->setPointClouds({markedTinted(*cloud, hue)});
        const auto after = draw();
        ASSERT_EQ(after.size(), before.size());
        int worst = 0;
        for (size_t i = 0; i < after.size(); ++i)
            worst = std::max(worst, std::abs(int(after[i]) - int(before[i])));
        EXPECT_LE(worst, 1) << "interpolation of halved bytes rounds by at most one";
        EXPECT_GT(count(before, 127, 127, 127) + count(before, 128, 128, 128), 0);
        // At least 300 pixels must differ from the background, otherwise two empty images would
        // pass as equal.
        EXPECT_LT(count(before, 127, 127, 127) + count(before, 128, 128, 128), W * H - 300);
    }
}
