#include "tools/make-dataset/SensorNoise.h"

#include <algorithm>
#include <cmath>

#include "tools/make-dataset/Random.h"

namespace {

// Acklam's rational approximation of the standard normal quantile (relative error < 1.2e-9).
double normalQuantile(double p)
{
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    if (p > 1 - low)
        return -normalQuantile(1 - p);
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

}  // namespace

SensorNoise::SensorNoise(uint64_t seed, float readSigma, float shotSigma)
    : seed_(seed), readSigma_(readSigma), shotSigma_(shotSigma)
{
    for (int i = 0; i < (1 << normalBits); ++i)
        normal_[i] = static_cast<float>(normalQuantile((i + 0.5) / (1 << normalBits)));
    for (int v = 0; v < 256; ++v)
        sigma_[v] = std::sqrt(readSigma * readSigma + shotSigma * shotSigma * (v / 255.0f));
}

void SensorNoise::apply(uint8_t* rgb, int width, int height, uint64_t key) const
{
    if (!enabled())
        return;
    constexpr uint64_t mask = (1u << normalBits) - 1;
    const uint64_t stream = Random::hash(seed_, 0x5e4503u, key);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgb + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // One hash gives the luminance draw and a chroma draw per channel.
            const uint64_t h = Random::mix(stream ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint64_t>(x)));
            uint8_t* p = row + 3 * static_cast<size_t>(x);
            const int luma = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
            const float s = sigma_[luma];
            const float common = normal_[h & mask] * s;
            for (int k = 0; k < 3; ++k) {
                const float chroma = normal_[(h >> (normalBits * (k + 1))) & mask] * (0.4f * s);
                const int v = static_cast<int>(std::lround(p[k] + common + chroma));
                p[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
}
