// How the per-camera mesh pass colours a magnified surface between its grid pixels: a cubic
// over the grid's colours on the fragment's own surface, not the triangle's linear blend.
#include "VeltrixTestSupport.h"

#include "support/TestClouds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

using namespace veltrix_test;

namespace {

// Output pixels per grid pixel in the views below.
constexpr float magnification = 4.0f;

// A fixed pseudo-random channel value in [40, 215] of grid pixel (x, y): every frequency the
// grid carries, none of them black.
uint8_t patternValue(int x, int y, int channel)
{
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(channel + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return uint8_t(40 + h % 176);
}

// Mitchell-Netravali cubic (B = C = 1/3).
double cubic(double x)
{
    x = std::abs(x);
    if (x < 1.0)
        return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0)
        return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// The pattern at grid coordinate (u, v) (grid pixel x's centre at u = x), channel `channel`:
// the cubic over the 4 x 4 nearest, within the range of the four nearest; and bilinear.
double cubicAt(double u, double v, int channel)
{
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    double sum = 0.0, low = 255.0, high = 0.0;
    for (int y = y0 - 1; y <= y0 + 2; ++y)
        for (int x = x0 - 1; x <= x0 + 2; ++x) {
            const double c = patternValue(x, y, channel);
            sum += cubic(u - x) * cubic(v - y) * c;
            if ((x == x0 || x == x0 + 1) && (y == y0 || y == y0 + 1)) {
                low = std::min(low, c);
                high = std::max(high, c);
            }
        }
    return std::clamp(sum, low, high);
}

double bilinearAt(double u, double v, int channel)
{
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double fu = u - x0, fv = v - y0;
    return (1 - fv) * ((1 - fu) * patternValue(x0, y0, channel) + fu * patternValue(x0 + 1, y0, channel)) +
           fv * ((1 - fu) * patternValue(x0, y0 + 1, channel) + fu * patternValue(x0 + 1, y0 + 1, channel));
}

class VeltrixGridColour : public VeltrixFixture {
protected:
    // The viewer's projection narrowed so that a surface 1 m away, seen from the camera's own
    // place, shows each grid pixel `magnification` pixels wide.
    static Mat4 magnifyingProjection()
    {
        Mat4 p = OrbitCamera::projectionMatrix(float(windowWidth) / windowHeight);
        const float scale = magnification * focal / (p(1, 1) * 0.5f * float(windowHeight));
        p(0, 0) *= scale;
        p(1, 1) *= scale;
        return p;
    }

    // One frame from the camera's place, magnified; returns the camera's colour (colour 0 of
    // the per-camera mesh pass) as RGBA in 0 to 255, bottom row first.
    std::vector<float> magnifiedCameraColour(std::shared_ptr<OrganizedPointCloud> cloud)
    {
        cloud->modelMatrix = cameraPose();
        renderer->setPointClouds({cloud});
        Renderer::prepareView(0, 0, windowWidth, windowHeight);
        renderer->render(magnifyingProjection(), viewerAtCamera());
        std::vector<float> colour = readTexture(renderer->screenColorTextures[0].get(), 4);
        for (float& c : colour)
            c *= 255.0f;
        return colour;
    }

    // The grid coordinate (grid pixel x's centre at u = x) that window pixel (x, y) shows: the
    // view's centre lies on the camera's principal point; camera rows run down, window rows up.
    static double gridU(int x) { return cameraWidth / 2 - 0.5 + (x + 0.5 - windowWidth / 2) / magnification; }
    static double gridV(int y) { return cameraHeight / 2 - 0.5 - (y + 0.5 - windowHeight / 2) / magnification; }
};

} // namespace

TEST_F(VeltrixGridColour, AMagnifiedSurfaceShowsTheCubicOfItsGridColoursNotTheirLinearBlend)
{
    // The same colours as each point's own and, without "High Resolution Encoding", from a
    // colour image once per point: both are reconstructed alike between the points. With it,
    // the colour image (here twice as wide as the grid) is reconstructed the same way around
    // each fragment's colour-image coordinate.
    struct Case {
        const char* name;
        bool encoded;
        bool everyPixel;
    };
    const Case cases[] = {{"point colours", false, false},
                          {"colour image once per point", true, false},
                          {"colour image at every pixel", true, true}};
    // The filters' unsharp mask would change the grid's colours first.
    renderer->useReimplementedFilters = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->useHighResolutionEncoding = c.everyPixel;
        auto cloud = emptyFrame();
        for (int y = 200; y < 376; ++y)
            for (int x = 240; x < 400; ++x)
                setPixel(*cloud, x, y, 1.0f, patternValue(x, y, 2), patternValue(x, y, 1), patternValue(x, y, 0));
        if (c.encoded) {
            // Grid pixel (x, y) shows colour pixel (2x, y) of a 1280 x 720 image.
            static constexpr uint8_t grey[3] = {128, 128, 128};
            attachColorImage(*cloud, 1280, 720, grey, grey);
            for (int y = 200; y < 376; ++y)
                for (int x = 240; x < 400; ++x) {
                    uint8_t* bgra = &cloud->colors[(size_t(y) * cameraWidth + x) * 4];
                    std::copy(bgra, bgra + 3, &cloud->highResColors[(size_t(y) * 1280 + 2 * x) * 4]);
                    encodeCoordinate(2 * x, y, bgra);
                }
            // At every pixel the image's own texture shows between the grid's samples.
            if (c.everyPixel)
                for (int y = 200; y < 376; ++y)
                    for (int x = 480; x < 800; ++x) {
                        uint8_t* bgra = &cloud->highResColors[(size_t(y) * 1280 + x) * 4];
                        for (int k = 0; k < 3; ++k)
                            bgra[k] = patternValue(x, y, 2 - k);
                    }
        }
        const std::vector<float> colour = magnifiedCameraColour(cloud);
        EXPECT_EQ(renderer->colorPath, c.everyPixel ? Veltrix::ColorPath::fullResolution
                                       : c.encoded  ? Veltrix::ColorPath::fullImagePerPoint
                                                    : Veltrix::ColorPath::pointColors);
        // The colour image's coordinate runs twice as fast as the grid's across.
        const double across = c.everyPixel ? 2.0 : 1.0;
        double cubicError = 0.0, linearError = 0.0;
        int n = 0;
        for (int y = 0; y < windowHeight; ++y)
            for (int x = 0; x < windowWidth; ++x) {
                const float* rgba = &colour[(size_t(y) * windowWidth + x) * 4];
                ASSERT_GT(rgba[3], 0.0f) << x << ", " << y << ": the surface fills the view";
                for (int k = 0; k < 3; ++k) {
                    cubicError += std::pow(rgba[k] - cubicAt(across * gridU(x), gridV(y), k), 2.0);
                    linearError += std::pow(rgba[k] - bilinearAt(across * gridU(x), gridV(y), k), 2.0);
                    ++n;
                }
            }
        cubicError = std::sqrt(cubicError / n);
        linearError = std::sqrt(linearError / n);
        // Within the colour buffer's rounding of the cubic; a linear blend misses it by several times that.
        EXPECT_LT(cubicError, 1.0);
        EXPECT_GT(linearError, 2.0);
    }
}

TEST_F(VeltrixGridColour, ATapAcrossADepthJumpLendsNoColourToTheSurface)
{
    // A flat surface with one grid pixel in front of it or behind it, in another colour. The
    // triangles to that pixel are not drawn; the surface's own triangles around it lie within
    // its reach and keep the surface's colour.
    struct Case {
        const char* name;
        float depth;
    };
    const Case cases[] = {{"behind", 1.3f}, {"in front", 0.8f}};
    renderer->useReimplementedFilters = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = planeFrame(1.0f, 60, 120, 180, {240, 200, 400, 376});
        const int odd[2] = {cameraWidth / 2, cameraHeight / 2};
        setPixel(*cloud, odd[0], odd[1], c.depth, 250, 250, 250);
        const std::vector<float> colour = magnifiedCameraColour(cloud);
        int near = 0;
        float worst = 0.0f;
        for (int y = 0; y < windowHeight; ++y)
            for (int x = 0; x < windowWidth; ++x) {
                const float* rgba = &colour[(size_t(y) * windowWidth + x) * 4];
                if (rgba[3] == 0.0f)
                    continue;
                const bool beside = std::abs(gridU(x) - odd[0]) < 2.0 && std::abs(gridV(y) - odd[1]) < 2.0;
                near += beside;
                worst = std::max(
                    {worst, std::abs(rgba[0] - 180.0f), std::abs(rgba[1] - 120.0f), std::abs(rgba[2] - 60.0f)});
            }
        // The pixel's 4 x 4 reach is drawn around it.
        EXPECT_GT(near, 100);
        EXPECT_LE(worst, 1.0f);
    }
}
