/*
 * Fills one response table per channel in advance, so that encoding a pixel takes three lookups.
 */
#include "tools/make-dataset/ColorImager.h"

#include <algorithm>
#include <cmath>

ColorImager::ColorImager(const Vec3& gain)
{
    for (int i = 0; i < lutSize; ++i) {
        // Entry 2731 stands for linear 1.0 and so for display 1.0.
        const double display = std::pow(static_cast<double>(i) * lutRange / lutSize, 1.0 / 2.2);
        auto value = [&](float g) {
            return static_cast<uint8_t>(std::clamp(std::lround(255.0 * display * g), 0l, 255l));
        };
        red_[i] = value(gain.x);
        green_[i] = value(gain.y);
        blue_[i] = value(gain.z);
    }
}
