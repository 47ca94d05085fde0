/*
 * Builds two lookup tables once, so that a pixel's noise costs one hash and a few table reads. The
 * random draws depend only on seed, key and pixel position, so frames can be processed in any
 * order with the same result.
 */
#include "tools/make-dataset/SensorNoise.h"

#include <algorithm>
#include <cmath>

#include "tools/make-dataset/Random.h"

SensorNoise::SensorNoise(uint64_t seed, float readSigma, float shotSigma)
    : seed_(seed), readSigma_(readSigma), shotSigma_(shotSigma)
{
    // The midpoints (i + 0.5) / 4096 stay clear of 0 and 1, where the normal quantile is infinite.
    for (int i = 0; i < (1 << normalBits); ++i)
        normal_[i] = static_cast<float>(Random::normalQuantile((i + 0.5) / (1 << normalBits)));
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
            // The weights sum to 256, so white gives 255 and the index stays inside sigma_.
            const int luma = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
            const float s = sigma_[luma];
            const float common = normal_[h & mask] * s;
            for (int k = 0; k < 3; ++k) {
                // Channel k takes the 12 bits from 12 * (k + 1) up, clear of those common uses.
                const float chroma = normal_[(h >> (normalBits * (k + 1))) & mask] * (0.4f * s);
                const int v = static_cast<int>(std::lround(p[k] + common + chroma));
                p[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
}
