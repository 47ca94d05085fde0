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
            drawnObject += drawn;
            for (int c = 0; c < 3; ++c) {
                const double d = double(renderedRgb[i * 3 + c]) - truthRgb[i * 3 + c];
                squaredError += d * d;
            }
        }
        if (drawn && (!surface || renderedDepth[i] < truthDepth[i] - ghostMargin))
            ++ghostPixels;
        if (drawn && surface) {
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

    // SSIM on 8x8 windows (stride 4) that hold at least one object pixel.
    const std::vector<float> a = luma(renderedRgb, n), b = luma(truthRgb, n);
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    double ssimSum = 0;
    int windows = 0;
    for (int y0 = 0; y0 + 8 <= height; y0 += 4) {
        for (int x0 = 0; x0 + 8 <= width; x0 += 4) {
            bool any = false;
            double ma = 0, mb = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    const size_t i = size_t(y) * width + x;
                    any |= isObject(truthLabel[i]);
                    ma += a[i];
                    mb += b[i];
                }
            if (!any)
                continue;
            ma /= 64, mb /= 64;
            double va = 0, vb = 0, cov = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x) {
                    const size_t i = size_t(y) * width + x;
                    va += (a[i] - ma) * (a[i] - ma);
                    vb += (b[i] - mb) * (b[i] - mb);
                    cov += (a[i] - ma) * (b[i] - mb);
                }
            va /= 63, vb /= 63, cov /= 63;
            ssimSum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    m.ssim = windows ? ssimSum / windows : 0;
    return m;
}
