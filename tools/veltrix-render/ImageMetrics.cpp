#include "ImageMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isObject(uint8_t label)
{
    return label == 2 || label == 3;
}

std::vector<float> luma(const std::vector<uint8_t>& rgb, size_t n)
{
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i)
        y[i] = 0.299f * rgb[i * 3] + 0.587f * rgb[i * 3 + 1] + 0.114f * rgb[i * 3 + 2];
    return y;
}

// Euclidean distance from (x, y) to the nearest set pixel of the mask within `radius`
// pixels, or infinity.
float nearestWithin(const std::vector<uint8_t>& mask, int width, int height, int x, int y, int radius)
{
    float best = std::numeric_limits<float>::infinity();
    for (int dy = -radius; dy <= radius; ++dy) {
        const int qy = y + dy;
        if (qy < 0 || qy >= height)
            continue;
        for (int dx = -radius; dx <= radius; ++dx) {
            const int qx = x + dx;
            if (qx >= 0 && qx < width && mask[size_t(qy) * width + qx])
                best = std::min(best, std::sqrt(float(dx * dx + dy * dy)));
        }
    }
    return best;
}

constexpr int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

} // namespace

ImageMetrics ImageMetrics::compute(int width, int height, const std::vector<uint8_t>& renderedRgb,
                                   const std::vector<float>& renderedDepth, const std::vector<uint8_t>& truthRgb,
                                   const std::vector<uint8_t>& truthLabel, const std::vector<float>& truthDepth)
{
    ImageMetrics m;
    const size_t n = size_t(width) * height;
    double squaredError = 0;
    int drawnObject = 0, ghostPixels = 0, depthSamples = 0;
    double depthError = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool drawn = renderedDepth[i] > 0;
        const bool object = isObject(truthLabel[i]);
        const bool surface = truthDepth[i] > 0;
        if (object) {
            ++m.objectPixels;
            // Seeing through the object to what lies behind it is a hole in it as much as
            // seeing nothing.
            drawnObject += drawn && !(surface && renderedDepth[i] > truthDepth[i] + ghostMargin);
            for (int c = 0; c < 3; ++c) {
                const double d = double(renderedRgb[i * 3 + c]) - truthRgb[i * 3 + c];
                squaredError += d * d;
            }
        }
        if (drawn && (!surface || renderedDepth[i] < truthDepth[i] - ghostMargin))
            ++ghostPixels;
        // Depth on the figure and props alone, where the technique drew them: every technique
        // is scored on the same surfaces, whether it draws the floor or clips it.
        if (object && drawn && surface && !(renderedDepth[i] > truthDepth[i] + ghostMargin)) {
            depthError += std::abs(double(renderedDepth[i]) - truthDepth[i]);
            ++depthSamples;
        }
    }
    if (m.objectPixels > 0) {
        const double mse = squaredError / (double(m.objectPixels) * 3);
        m.psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
        m.coverage = double(drawnObject) / m.objectPixels;
        m.holes = 1.0 - m.coverage;
    }
    m.ghosts = n ? double(ghostPixels) / double(n) : 0;
    m.meanDepthErrorMm = depthSamples ? depthError / depthSamples * 1000.0 : 0;

    // SSIM on 8x8 windows (stride 4), each over its figure and props pixels only (at least a
    // quarter of the window): like PSNR it scores the objects, not the backdrop around them,
    // whose colour differs between the reference and the viewer.
    const std::vector<float> a = luma(renderedRgb, n), b = luma(truthRgb, n);
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    double ssimSum = 0;
    int windows = 0;
    for (int y0 = 0; y0 + 8 <= height; y0 += 4) {
        for (int x0 = 0; x0 + 8 <= width; x0 += 4) {
            int count = 0;
            double ma = 0, mb = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    const size_t i = size_t(y) * width + x;
                    if (!isObject(truthLabel[i]))
                        continue;
                    ++count;
                    ma += a[i];
                    mb += b[i];
                }
            if (count < 16)
                continue;
            ma /= count, mb /= count;
            double va = 0, vb = 0, cov = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    const size_t i = size_t(y) * width + x;
                    if (!isObject(truthLabel[i]))
                        continue;
                    va += (a[i] - ma) * (a[i] - ma);
                    vb += (b[i] - mb) * (b[i] - mb);
                    cov += (a[i] - ma) * (b[i] - mb);
                }
            va /= count - 1, vb /= count - 1, cov /= count - 1;
            ssimSum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    m.ssim = windows ? ssimSum / windows : 0;
    scoreOutlines(width, height, renderedRgb, renderedDepth, truthRgb, truthLabel, truthDepth, m);
    return m;
}

int ImageMetrics::restrictToBox(int width, int height, const Mat4& projection, const Mat4& view,
                                const std::vector<float>& truthDepth, std::vector<uint8_t>& truthLabel,
                                const std::array<float, 3>& low, const std::array<float, 3>& high)
{
    const Mat4 toWorld = invertOrIdentity(view);
    int relabelled = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const float z = truthDepth[i];
            if (!isObject(truthLabel[i]) || !(z > 0))
                continue;
            // Clip w is the view depth, so a pixel centre's normalised coordinates times z
            // give the view-space point (image rows run top first).
            const float ndcX = (float(x) + 0.5f) / float(width) * 2.0f - 1.0f;
            const float ndcY = 1.0f - (float(y) + 0.5f) / float(height) * 2.0f;
            const Vec4 viewPoint{(ndcX - projection(2, 0)) * z / projection(0, 0),
                                 (ndcY - projection(2, 1)) * z / projection(1, 1), z, 1.0f};
            const Vec4 p = toWorld * viewPoint;
            bool inside = true;
            for (int k = 0; k < 3; ++k)
                inside = inside && p[k] >= low[size_t(k)] && p[k] <= high[size_t(k)];
            if (!inside) {
                truthLabel[i] = outsideRegion;
                ++relabelled;
            }
        }
    return relabelled;
}

void ImageMetrics::scoreOutlines(int width, int height, const std::vector<uint8_t>& renderedRgb,
                                 const std::vector<float>& renderedDepth, const std::vector<uint8_t>& truthRgb,
                                 const std::vector<uint8_t>& truthLabel, const std::vector<float>& truthDepth,
                                 ImageMetrics& m)
{
    const size_t n = size_t(width) * height;
    auto drawn = [&](size_t i) { return renderedDepth[i] > 0; };
    auto surface = [&](size_t i) { return truthDepth[i] > 0; };
    auto ghost = [&](size_t i) { return drawn(i) && (!surface(i) || renderedDepth[i] < truthDepth[i] - ghostMargin); };
    auto object = [&](size_t i) { return isObject(truthLabel[i]); };
    // Drawn on the object, not seeing through it.
    auto covered = [&](size_t i) {
        return object(i) && drawn(i) && !(surface(i) && renderedDepth[i] > truthDepth[i] + ghostMargin);
    };
    // What the technique shows in front of the background: the drawn objects and the ghosts.
    std::vector<uint8_t> foreground(n), truth(n), ring(n), edge(n);
    for (size_t i = 0; i < n; ++i) {
        foreground[i] = covered(i) || ghost(i);
        truth[i] = object(i);
    }
    int ringDrawn = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            bool isRing = false, isEdge = false;
            for (const auto& o : offsets) {
                const int qx = x + o[0], qy = y + o[1];
                if (qx < 0 || qy < 0 || qx >= width || qy >= height)
                    continue;
                const size_t q = size_t(qy) * width + qx;
                // Behind the neighbouring object, or nothing: what a grown outline covers.
                if (!object(i) && truthLabel[i] != outsideRegion && object(q) &&
                    (!surface(i) || truthDepth[i] > truthDepth[q] + ghostMargin))
                    isRing = true;
                if (object(i) && (!surface(q) || std::abs(truthDepth[q] - truthDepth[i]) > ghostMargin))
                    isEdge = true;
            }
            ring[i] = isRing;
            edge[i] = isEdge;
            m.ringPixels += isRing;
            ringDrawn += isRing && ghost(i);
        }
    m.ringDrawn = m.ringPixels ? double(ringDrawn) / m.ringPixels : 0;

    // The drawn outline: foreground pixels beside a pixel shown as background, where that
    // pixel is an object pixel left empty or lies farther than ghostMargin behind (an object
    // standing on the floor has no outline at its foot). Its distance from the true outline:
    // outside, the distance to the nearest object pixel; inside, the distance to the nearest
    // ring pixel less one (the true outline runs between the last object pixel and the ring).
    double offsetSum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (!foreground[i])
                continue;
            bool outline = false;
            for (const auto& o : offsets) {
                const int qx = x + o[0], qy = y + o[1];
                if (qx < 0 || qy < 0 || qx >= width || qy >= height)
                    continue;
                const size_t q = size_t(qy) * width + qx;
                outline = outline || (!foreground[q] && truthLabel[q] != outsideRegion &&
                                      (object(q) || !surface(q) || truthDepth[q] > renderedDepth[i] + ghostMargin));
            }
            if (!outline)
                continue;
            const float d = truth[i] ? -(nearestWithin(ring, width, height, x, y, outlineReach + 1) - 1.0f)
                                     : nearestWithin(truth, width, height, x, y, outlineReach);
            if (std::abs(d) <= float(outlineReach)) {
                offsetSum += d;
                ++m.outlinePixels;
            }
        }
    m.outlineOffsetPx = m.outlinePixels ? offsetSum / m.outlinePixels : 0;

    double squaredError = 0, misplacedError = 0;
    double labelError[2] = {0, 0}; // figure, props
    int labelPixels[2] = {0, 0};
    const int band = int(std::ceil(edgeBand));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (!covered(i) || !(nearestWithin(edge, width, height, x, y, band) <= edgeBand))
                continue;
            double e = 0;
            for (int c = 0; c < 3; ++c) {
                const double d = double(renderedRgb[i * 3 + c]) - truthRgb[i * 3 + c];
                e += d * d;
            }
            squaredError += e;
            if (std::abs(renderedDepth[i] - truthDepth[i]) > misplacedMargin)
                misplacedError += e;
            const int k = truthLabel[i] == 3 ? 1 : 0;
            labelError[k] += e;
            ++labelPixels[k];
            ++m.edgeColorPixels;
        }
    auto rms = [](double sum, int pixels) { return pixels ? std::sqrt(sum / (3.0 * pixels)) : 0.0; };
    m.edgeColorError = rms(squaredError, m.edgeColorPixels);
    // No such pixels: no score (not a perfect one), so that means over views leave it out.
    const double none = std::numeric_limits<double>::quiet_NaN();
    m.edgeColorErrorFigure = labelPixels[0] ? rms(labelError[0], labelPixels[0]) : none;
    m.edgeColorErrorProps = labelPixels[1] ? rms(labelError[1], labelPixels[1]) : none;
    m.edgeColorMisplacedShare = squaredError > 0 ? misplacedError / squaredError : 0;
}
