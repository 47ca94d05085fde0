#include "ImageMetrics.h"
#include "RenderOptions.h"
#include "app/OrbitCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
    const int outside =
        ImageMetrics::restrictToBox(W, H, projection, view, t.depth, labels, {-5.0f, 0.9f, -5.0f}, {5.0f, 5.0f, 5.0f});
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

// The figure square drawn as a square of its own (colour and depth of the truth, the rest
// of the truth's floor kept): x0..x1, y0..y1 inclusive.
struct Drawn {
    std::vector<uint8_t> rgb;
    std::vector<float> depth;
};

Drawn squareOf(const Truth& t, int x0, int y0, int x1, int y1)
{
    Drawn d{t.rgb, t.depth};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            if (inside)
                d.depth[i] = 2.0f;
            else if (t.label[i] != 1)
                d.depth[i] = 0.0f;
        }
    return d;
}

TEST(ImageMetrics, OutlineScoresMeasureHowFarTheDrawnOutlineLiesFromTheTrueOne)
{
    // The figure square (32 x 32 at 16..47, 8..39) has a ring of 4 x 32 background pixels
    // (the floor below it lies a metre behind, so its top row is ring too).
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        double ring;
    };
    for (const Case& c : std::vector<Case>{
             {"exact", 16, 8, 47, 39, 0.0},
             {"grown by one", 15, 7, 48, 40, 1.0},
             {"grown by two", 14, 6, 49, 41, 1.0},
             {"shrunk by one", 17, 9, 46, 38, 0.0},
             {"shrunk by two", 18, 10, 45, 37, 0.0},
             {"right side grown", 16, 8, 48, 39, 0.25},
             {"top and left grown by two", 14, 6, 47, 39, 0.5},
         }) {
        // Expected: each border pixel of the drawn rectangle outside the square lies at its
        // distance from the square's nearest pixel; one inside, at minus its distance from
        // the square's border (a border pixel of the square is on the outline).
        double sum = 0;
        int count = 0;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) {
                if (x != c.x0 && x != c.x1 && y != c.y0 && y != c.y1)
                    continue;
                const int dx = std::max({16 - x, 0, x - 47}), dy = std::max({8 - y, 0, y - 39});
                const int inside = std::min({x - 16, 47 - x, y - 8, 39 - y});
                sum += dx || dy ? std::hypot(double(dx), double(dy)) : -double(inside);
                ++count;
            }
        const Truth t;
        const Drawn d = squareOf(t, c.x0, c.y0, c.x1, c.y1);
        const ImageMetrics m = score(t, d.rgb, d.depth);
        EXPECT_EQ(m.ringPixels, 128) << c.name;
        EXPECT_NEAR(m.ringDrawn, c.ring, 1e-9) << c.name;
        EXPECT_EQ(m.outlinePixels, count) << c.name;
        EXPECT_NEAR(m.outlineOffsetPx, sum / count, 1e-6) << c.name;
    }
    // Nothing drawn: no outline, nothing of the ring.
    const Truth t;
    const ImageMetrics m = score(t, t.rgb, std::vector<float>(t.depth.size(), 0.0f));
    EXPECT_EQ(m.outlinePixels, 0);
    EXPECT_EQ(m.ringDrawn, 0.0);
}

TEST(ImageMetrics, EdgeColourScoresTheObjectPixelsNearDepthEdgesOnly)
{
    // Edge pixels: the square's border (124); the band within 2 px of them: its outer three
    // rings, 32 * 32 - 26 * 26 = 348 pixels.
    struct Case {
        const char* name;
        int inset;     // the pixels changed lie this many pixels inside the square's border...
        int thickness; // ...in rings this thick (0: every object pixel)
        int delta;
        double expected;
    };
    for (const Case& c : std::vector<Case>{
             {"untouched", 0, 0, 0, 0.0},
             {"every pixel off by 20", 0, 0, 20, 20.0},
             {"the centre only", 8, 16, 25, 0.0},
             {"the rim only", 0, 1, 22, 22.0 * std::sqrt(124.0 / 348.0)},
             {"just past the band", 3, 1, 25, 0.0},
         }) {
        const Truth t;
        std::vector<uint8_t> rgb = t.rgb;
        for (int y = 8; y < 40; ++y)
            for (int x = 16; x < 48; ++x) {
                const int ringIndex = std::min(std::min(x - 16, 47 - x), std::min(y - 8, 39 - y));
                if (ringIndex < c.inset || (c.thickness > 0 && ringIndex >= c.inset + c.thickness))
                    continue;
                for (int k = 0; k < 3; ++k) {
                    uint8_t& v = rgb[(size_t(y) * W + x) * 3 + k];
                    v = uint8_t(v + c.delta); // the truth's values stay below 230
                }
            }
        const ImageMetrics m = score(t, rgb, t.depth);
        EXPECT_EQ(m.edgeColorPixels, 348) << c.name;
        EXPECT_NEAR(m.edgeColorError, c.expected, 1e-6) << c.name;
        if (c.delta != 0) {
            EXPECT_LT(m.psnr, 99.0) << c.name;
        }
    }

    // A depth step inside the figure is an edge as much as its silhouette: the right half
    // 30 cm behind the left adds a band of 2 x 3 columns (minus what the silhouette's band
    // already holds), and a colour error along the step shows.
    Truth t;
    for (int y = 8; y < 40; ++y)
        for (int x = 32; x < 48; ++x)
            t.depth[size_t(y) * W + x] = 2.3f;
    std::vector<uint8_t> rgb = t.rgb;
    for (int y = 8; y < 40; ++y)
        rgb[(size_t(y) * W + 32) * 3] = uint8_t(rgb[(size_t(y) * W + 32) * 3] + 24);
    const ImageMetrics m = score(t, rgb, t.depth);
    EXPECT_EQ(m.edgeColorPixels, 348 + 6 * 26);
    EXPECT_NEAR(m.edgeColorError, std::sqrt(24.0 * 24.0 * 32 / (3.0 * (348 + 6 * 26))), 1e-6);
    // Pixels not drawn on their surface are holes, not colour: a missing edge column leaves the band.
    std::vector<float> depth = t.depth;
    for (int y = 8; y < 40; ++y)
        depth[size_t(y) * W + 32] = 0.0f;
    EXPECT_EQ(score(t, rgb, depth).edgeColorPixels, 348 + 6 * 26 - 32);
}

TEST(ImageMetrics, EdgeColourIsSplitIntoFigureAndPropsAndTheShareOfMisplacedPixels)
{
    // The square's right half is a prop at the same depth (no new edge): each half holds 174
    // of the band's 348 pixels, and 62 of the rim's 124.
    struct Case {
        const char* name;
        bool leftRimOnly; // colour off on the left half's rim only, else on the whole band
        float rimDepthOffset;
        double figure, props, misplacedShare;
    };
    for (const Case& c : std::vector<Case>{
             {"the figure's rim off in colour", true, 0.0f, 20.0 * std::sqrt(62.0 / 174.0), 0.0, 0.0},
             {"the rim drawn 3 cm behind", false, 0.03f, 20.0, 20.0, 124.0 / 348.0},
             {"the rim drawn 3 cm in front", false, -0.03f, 20.0, 20.0, 124.0 / 348.0},
             {"the rim 1 cm off: noise, not misplaced", false, 0.01f, 20.0, 20.0, 0.0},
         }) {
        Truth t;
        for (int y = 8; y < 40; ++y)
            for (int x = 32; x < 48; ++x)
                t.label[size_t(y) * W + x] = 3;
        std::vector<uint8_t> rgb = t.rgb;
        std::vector<float> depth = t.depth;
        for (int y = 8; y < 40; ++y)
            for (int x = 16; x < 48; ++x) {
                const int ringIndex = std::min(std::min(x - 16, 47 - x), std::min(y - 8, 39 - y));
                const size_t i = size_t(y) * W + x;
                if (ringIndex == 0)
                    depth[i] += c.rimDepthOffset;
                if (ringIndex > 2 || (c.leftRimOnly && (ringIndex > 0 || x >= 32)))
                    continue;
                for (int k = 0; k < 3; ++k)
                    rgb[i * 3 + k] = uint8_t(rgb[i * 3 + k] + 20);
            }
        const ImageMetrics m = score(t, rgb, depth);
        EXPECT_EQ(m.edgeColorPixels, 348) << c.name;
        EXPECT_NEAR(m.edgeColorErrorFigure, c.figure, 1e-6) << c.name;
        EXPECT_NEAR(m.edgeColorErrorProps, c.props, 1e-6) << c.name;
        EXPECT_NEAR(m.edgeColorMisplacedShare, c.misplacedShare, 1e-6) << c.name;
    }
    // Without props in the band there is no props score, rather than a perfect one.
    const Truth t;
    std::vector<uint8_t> rgb = t.rgb;
    rgb[(size_t(8) * W + 16) * 3] += 30;
    const ImageMetrics m = score(t, rgb, t.depth);
    EXPECT_TRUE(std::isnan(m.edgeColorErrorProps));
    EXPECT_NEAR(m.edgeColorErrorFigure, m.edgeColorError, 1e-9);
    EXPECT_GT(m.edgeColorError, 0.0);
}

TEST(ImageMetrics, DepthErrorIsScoredOnTheObjectsWhetherTheFloorIsDrawnOrNot)
{
    const Truth t;
    struct Case {
        const char* name;
        float floorDepth; // 0: the floor is clipped
        float figureShift;
        double expectedMm;
    };
    for (const Case& c : std::vector<Case>{
             {"floor drawn", 3.0f, 0.0f, 0.0},
             {"floor clipped", 0.0f, 0.0f, 0.0},
             {"floor drawn a metre off", 2.0f, 0.0f, 0.0},
             {"figure 2 cm behind, floor drawn", 3.0f, 0.02f, 20.0},
             {"figure 2 cm behind, floor clipped", 0.0f, 0.02f, 20.0},
         }) {
        std::vector<float> depth = t.depth;
        for (size_t i = 0; i < depth.size(); ++i) {
            if (t.label[i] == 1)
                depth[i] = c.floorDepth;
            if (t.label[i] == 2)
                depth[i] += c.figureShift;
        }
        EXPECT_NEAR(score(t, t.rgb, depth).meanDepthErrorMm, c.expectedMm, 1e-3) << c.name;
    }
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
             {{"--config", "c.json", "--out", "x.png", "--occlusion-aware-colour", "maybe"}, "needs on or off"},
             {{"--config", "c.json", "--out", "x.png", "--balance-colours", "yes"}, "needs on or off"},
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
    EXPECT_TRUE(o.occlusionAwareColour);
    ASSERT_TRUE(o.parse({"--config", "c.json", "--out", "x.png", "--occlusion-aware-colour", "off"}, error)) << error;
    EXPECT_FALSE(o.occlusionAwareColour);
    EXPECT_FALSE(o.balanceColours) << "unset keeps the renderer's default";
    ASSERT_TRUE(o.parse({"--config", "c.json", "--out", "x.png", "--balance-colours", "off"}, error)) << error;
    ASSERT_TRUE(o.balanceColours);
    EXPECT_FALSE(*o.balanceColours);
    ASSERT_TRUE(o.parse({"--config", "c.json", "--compare", "d", "--region", "-1,0,-2,1,2,3"}, error)) << error;
    EXPECT_EQ(o.regionMin[2], -2.0f);
    EXPECT_EQ(o.regionMax[2], 3.0f);
    ASSERT_TRUE(o.parse({"--config", "c.json", "--compare", "d", "--region", "all"}, error)) << error;
    EXPECT_TRUE(o.regionAll);
}
