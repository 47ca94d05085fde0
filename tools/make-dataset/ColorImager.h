#pragma once

#include <array>
#include <cstdint>

#include "gl/Vec3.h"

// A colour camera's response: linear radiance -> display values (gamma 2.2), then the camera's
// own exposure and white balance as per-channel gains on the display values, so that a reader
// who knows the gains can compare cameras directly.
class ColorImager {
public:
    explicit ColorImager(const Vec3& gain);

    void encode(const Vec3& linear, uint8_t* rgb) const
    {
        rgb[0] = red_[index(linear.x)];
        rgb[1] = green_[index(linear.y)];
        rgb[2] = blue_[index(linear.z)];
    }

private:
    static constexpr int lutSize = 4096;
    static constexpr float lutRange = 1.5f; // linear values above this clip anyway

    static int index(float v)
    {
        const int i = static_cast<int>(v * (lutSize / lutRange) + 0.5f);
        return i < 0 ? 0 : i >= lutSize ? lutSize - 1 : i;
    }

    std::array<uint8_t, lutSize> red_, green_, blue_;
};
