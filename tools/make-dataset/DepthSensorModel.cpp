/*
 * Turns ray hits into the depth and infrared images of one frame. The constructor fills a table of
 * normal quantiles, and measure draws its noise by indexing that table with hash bits, so it
 * changes no state and equal inputs give equal frames. The mask from illumination is passed back
 * in as `lit`. With faults on, infrared is written first and depth stays 0 unless the pixel passes
 * all dropout tests.
 */
#include "tools/make-dataset/DepthSensorModel.h"

#include <algorithm>
#include <cmath>

#include "tools/make-dataset/Random.h"

namespace {

// Maps the low 16 bits to [0, 1): 0x8000 gives 0.5, and 1 is never reached.
constexpr float unit16(uint64_t bits)
{
    return static_cast<float>(bits & 0xffff) * (1.0f / 65536.0f);
}

} // namespace

DepthSensorModel::DepthSensorModel(bool faults, uint64_t seed) : faults_(faults), seed_(seed)
{
    // Sampling at bin centres keeps the argument off 0 and 1, where the normal quantile is
    // infinite.
    for (size_t i = 0; i < gauss_.size(); ++i)
        gauss_[i] = static_cast<float>(Random::normalQuantile((static_cast<double>(i) + 0.5) / gauss_.size()));
}

float DepthSensorModel::amplitude(const Sample& s)
{
    // Active illumination falls off with the square of the distance.
    return s.z > 0 ? 1800.0f * s.reflectance * s.cosine / (s.z * s.z) : 0.0f;
}

std::vector<uint8_t> DepthSensorModel::illumination(const RayTable& rays)
{
    const size_t pixels = static_cast<size_t>(rays.width()) * rays.height();
    std::vector<uint8_t> lit(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const float x = std::abs(rays.slopes()[2 * i]), y = std::abs(rays.slopes()[2 * i + 1]);
        // A rectangle with its corners cut by the sum: slopes (0.6, 0.4) are lit, (0.6, 0.5) are
        // not.
        lit[i] = x <= 0.78f && y <= 0.72f && x + y <= 1.05f; // false for NaN too
    }
    return lit;
}

void DepthSensorModel::measure(const Sample* samples, int width, int height, uint64_t stream, const uint8_t* lit,
                               uint16_t* depthMm, uint16_t* infrared) const
{
    constexpr float edgeJump = 0.04f; // metres between neighbours that make a silhouette
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            const Sample& s = samples[i];
            const bool dark = faults_ && lit && !lit[i];
            const float a = dark ? 0.0f : amplitude(s);
            if (!faults_) {
                // The limits are rounded to millimetres as well, so 500 and 3860 both count as
                // readings.
                const long mm = std::lround(s.z * 1000.0f);
                const bool inRange = mm >= std::lround(minRange * 1000) && mm <= std::lround(maxRange * 1000);
                depthMm[i] = inRange ? static_cast<uint16_t>(mm) : 0;
                infrared[i] = static_cast<uint16_t>(std::min(65535.0f, std::round(a)));
                continue;
            }
            // The draws below take separate bit ranges of h1 and h2; a new draw must not reuse
            // bits, or it correlates with an old one.
            const uint64_t h1 = Random::hash(seed_, stream, static_cast<uint64_t>(i));
            const uint64_t h2 = Random::mix(h1);
            const float irNoise = gauss_[(h2 >> 52) & 4095];
            const float ambient = 6.0f + 3.0f * unit16(h2 >> 36);
            infrared[i] = static_cast<uint16_t>(
                std::clamp(std::round(a + ambient + std::sqrt(a) * 0.6f * irNoise), 0.0f, 65535.0f));
            depthMm[i] = 0;
            if (s.z <= 0 || dark)
                continue;

            float z = s.z;
            // Silhouettes: a pixel that straddles two surfaces mixes their returns.
            float other = -1;
            float jump = 0;
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= width || ny[k] < 0 || ny[k] >= height)
                    continue;
                const float zn = samples[ny[k] * width + nx[k]].z;
                // A neighbour that met nothing counts as a 1 m jump, so the pixel is treated as a
                // silhouette.
                const float j = zn > 0 ? std::abs(zn - z) : 1.0f;
                if (j > jump) {
                    jump = j;
                    other = zn;
                }
            }
            if (jump > edgeJump) {
                const float u = unit16(h1);
                // Of silhouette pixels, 25% are dropped, 35% mixed and 40% kept. Between 1 m and 2
                // m, a mix of 0.5 reports 1.5 m.
                const float mix = 0.1f + 0.8f * unit16(h1 >> 16);
                if (u < 0.25f)
                    continue;
                if (u < 0.6f)
                    z = other > 0 ? z + (other - z) * mix : z * (1.0f + 0.12f * mix);
            }
            if (z < minRange || z > maxRange)
                continue;
            // Grazing angles and weak returns give no reading; so does the odd pixel anyway.
            if (s.cosine < 0.1f || unit16(h1 >> 32) < (0.25f - s.cosine) / 0.15f)
                continue;
            // The weaker the signal, the likelier the loss: an amplitude of 10 drops three pixels
            // in four.
            if (a < 40.0f && unit16(h1 >> 48) * 40.0f > a)
                continue;
            if (unit16(h2) < 0.002f)
                continue;
            // At 2 m and amplitude 60 this is 0.6 + 1.4 + 1 = 3 mm.
            const float sigmaMm = 0.6f + 0.35f * z * z + 60.0f / std::max(a, 20.0f);
            const float mm = z * 1000.0f + sigmaMm * gauss_[(h2 >> 20) & 4095];
            depthMm[i] = static_cast<uint16_t>(std::clamp(std::lround(mm), 0l, 65535l));
        }
}
