#include "ImageMetrics.h"
#include "RenderOptions.h"
#include "app/OrbitCamera.h"

#include <gtest/gtest.h>

namespace {

constexpr int W = 64, H = 48;

// A textured figure (label 2) on a floor (label 1) over background, at 2 m.
struct Truth {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(W) * H * 3);
    std::vector<uint8_t> label = std::vector<uint8_t>(size_t(W) * H);
    std::vector<float> depth = std::vector<float>(size_t(W) * H);
    Truth()
    {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                const bool figure = x >= 16 && x < 48 && y >= 8 && y < 40;
                const bool floor = y >= 40;
                label[i] = figure ? 2 : floor ? 1 : 0;
                depth[i] = figure ? 2.0f : floor ? 3.0f : 0.0f;
                const uint8_t v = uint8_t((x * 37 + y * 91) % 200 + 30);
                rgb[i * 3] = v;
                rgb[i * 3 + 1] = uint8_t(255 - v);
                rgb[i * 3 + 2] = uint8_t(v / 2);
            }
    }
};

ImageMetrics score(const Truth& t, const std::vector<uint8_t>& rgb, const std::vector<float>& depth)
{
    return ImageMetrics::compute(W, H, rgb, depth, t.rgb, t.label, t.depth);
}

} // namespace

TEST(ImageMetrics, PerfectMatchScoresFullMarks)
{
    const Truth t;
    const ImageMetrics m = score(t, t.rgb, t.depth);
    EXPECT_EQ(m.psnr, 99.0);
    EXPECT_NEAR(m.ssim, 1.0, 1e-9);
    EXPECT_EQ(m.coverage, 1.0);
    EXPECT_EQ(m.holes, 0.0);
    EXPECT_EQ(m.ghosts, 0.0);
    EXPECT_EQ(m.meanDepthErrorMm, 0.0);
    EXPECT_EQ(m.objectPixels, 32 * 32);
}

TEST(ImageMetrics, OnePixelShiftLowersColourScoresAndShowsGhostsAtTheEdge)
{
    const Truth t;
    std::vector<uint8_t> rgb(t.rgb.size());
    std::vector<float> depth(t.depth.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int sx = std::max(x - 1, 0);
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * W + x) * 3 + c] = t.rgb[(size_t(y) * W + sx) * 3 + c];
            depth[size_t(y) * W + x] = t.depth[size_t(y) * W + sx];
        }
    const ImageMetrics m = score(t, rgb, depth);
    EXPECT_LT(m.psnr, 25.0);
    EXPECT_LT(m.ssim, 0.9);
    // Its left column is left empty: a hole per row.
    EXPECT_NEAR(m.holes, 1.0 / 32, 1e-9);
    // The figure's copy lands one column right of it: over background, a ghost per row.
    EXPECT_NEAR(m.ghosts, 32.0 / (W * H), 1e-9);
}

TEST(ImageMetrics, EmptyImageIsAllHolesAndNoGhosts)
{
    const Truth t;
    const std::vector<uint8_t> grey(t.rgb.size(), 128);
    const std::vector<float> nothing(t.depth.size(), 0.0f);
    const ImageMetrics m = score(t, grey, nothing);
    EXPECT_EQ(m.coverage, 0.0);
    EXPECT_EQ(m.holes, 1.0);
    EXPECT_EQ(m.ghosts, 0.0);
    EXPECT_LT(m.psnr, 15.0);
}

TEST(ImageMetrics, SurfaceFloatingInFrontOfTheTruthIsAGhost)
{
    const Truth t;
    std::vector<float> depth = t.depth;
    for (int x = 16; x < 48; ++x)
        depth[size_t(20) * W + x] = 2.0f - 2 * ImageMetrics::ghostMargin;
    const ImageMetrics m = score(t, t.rgb, depth);
    EXPECT_NEAR(m.ghosts, 32.0 / (W * H), 1e-9);
}

TEST(ImageMetrics, SeeingThroughTheFigureToTheFloorIsAHole)
{
    const Truth t;
    std::vector<float> depth = t.depth;
    // A row of the figure shows a surface a metre behind it; another one a centimetre behind.
    for (int x = 16; x < 48; ++x) {
        depth[size_t(20) * W + x] = 3.0f;
        depth[size_t(21) * W + x] = 2.0f + 0.2f * ImageMetrics::ghostMargin;
    }
    const ImageMetrics m = score(t, t.rgb, depth);
    EXPECT_NEAR(m.holes, 1.0 / 32, 1e-9);
    EXPECT_EQ(m.ghosts, 0.0);
}

TEST(ImageMetrics, StructureIsScoredOnTheObjectsNotOnTheBackdropAroundThem)
{
    const Truth t;
    // The truth's backdrop is black, the viewer's grey: only the backdrop differs.
    std::vector<uint8_t> rgb = t.rgb;
    for (size_t i = 0; i < t.label.size(); ++i)
        if (t.label[i] != 2)
            rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = 128;
    EXPECT_NEAR(score(t, rgb, t.depth).ssim, 1.0, 1e-9);
    // Noise on the figure does lower it.
    for (size_t i = 0; i < t.label.size(); ++i)
        if (t.label[i] == 2)
            rgb[i * 3 + 1] = uint8_t(rgb[i * 3 + 1] ^ ((i * 2654435761u) >> 27 & 0x3f));
    EXPECT_LT(score(t, rgb, t.depth).ssim, 0.95);
}

TEST(ImageMetrics, OnlyObjectPixelsWhoseTrueSurfaceLiesOutsideTheBoxAreLeftOut)
{
    // The viewer's start camera looks at (0, 0.9, 0) from 2.6 m; the truth is a wall through
    // the target facing it, half of it figure, half props, and a floor strip.
    OrbitCamera camera;
    const Mat4 view = camera.viewMatrix(), projection = OrbitCamera::projectionMatrix(float(W) / float(H));
    Truth t;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            t.depth[i] = camera.distance;
            t.label[i] = y >= 40 ? 1 : x < W / 2 ? 2 : 3;
        }
    // The wall's points, as the pixel centres see it: the screen's upper half is above the
    // target's height.
    std::vector<uint8_t> labels = t.label;
    const int outside = ImageMetrics::restrictToBox(W, H, projection, view, t.depth, labels, {-5.0f, 0.9f, -5.0f},
                                                    {5.0f, 5.0f, 5.0f});
    int kept = 0, dropped = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t l = labels[size_t(y) * W + x];
            if (y >= 40) {
                EXPECT_EQ(l, 1) << "the floor keeps its label";
                continue;
            }
            (l == ImageMetrics::outsideRegion ? dropped : kept) += 1;
            EXPECT_EQ(l == ImageMetrics::outsideRegion, y >= H / 2) << x << ", " << y;
        }
    EXPECT_EQ(outside, dropped);
    EXPECT_EQ(kept, W * H / 2);
    // The scores then count the upper half only.
    EXPECT_EQ(ImageMetrics::compute(W, H, t.rgb, t.depth, t.rgb, labels, t.depth).objectPixels, W * H / 2);
    // A box around everything leaves everything in.
    labels = t.label;
    EXPECT_EQ(ImageMetrics::restrictToBox(W, H, projection, view, t.depth, labels, {-9, -9, -9}, {9, 9, 9}), 0);
}

TEST(RenderOptions, BadArgumentsAreRejectedWithAReason)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {{"--out", "x.png"}, "--config is required"},
             {{"--config", "c.json"}, "nothing to do"},
             {{"--config", "c.json", "--out", "x.png", "--technique", "ray"}, "unknown technique 'ray'"},
             {{"--config", "c.json", "--out", "x.png", "--size", "0x10"}, "--size needs WxH"},
             {{"--config", "c.json", "--out", "x.png", "--view", "1,2,3"}, "--view needs"},
             {{"--config", "c.json", "--out", "x.png", "--time", "1", "--frame", "2"}, "not both"},
             {{"--config", "c.json", "--out"}, "--out needs a value"},
             {{"--config", "c.json", "--out", "x.png", "--bogus"}, "unknown argument '--bogus'"},
             {{"--config", "c.json", "--out", "x.png", "--region", "0,0,0,1,1"}, "--region needs"},
             {{"--config", "c.json", "--out", "x.png", "--region", "1,0,0,0,1,1"}, "--region needs"},
         }) {
        RenderOptions o;
        std::string error;
        EXPECT_FALSE(o.parse(c.args, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(o.parse({"--config", "c.json", "--technique", "mesh", "--view", "0,0,4,1,2,3", "--size", "320x240",
                         "--frame", "7", "--timing"},
                        error))
        << error;
    EXPECT_EQ(o.technique, 1);
    EXPECT_EQ(o.distance, 4.0f);
    EXPECT_EQ(o.target[2], 3.0f);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(*o.frame, 7);
    EXPECT_FALSE(o.regionAll);
    ASSERT_TRUE(o.parse({"--config", "c.json", "--compare", "d", "--region", "-1,0,-2,1,2,3"}, error)) << error;
    EXPECT_EQ(o.regionMin[2], -2.0f);
    EXPECT_EQ(o.regionMax[2], 3.0f);
    ASSERT_TRUE(o.parse({"--config", "c.json", "--compare", "d", "--region", "all"}, error)) << error;
    EXPECT_TRUE(o.regionAll);
}
