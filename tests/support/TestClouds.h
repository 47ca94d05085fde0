#pragma once

#include "source/OrganizedPointCloud.h"

#include <cstdint>
#include <algorithm>
#include <memory>

// A cloud of w x h points, all at `position` in the camera frame and in one BGRA colour.
inline std::shared_ptr<OrganizedPointCloud> makeCloud(int w, int h, float x = 0, float y = 0, float z = 1,
                                                      uint8_t b = 0, uint8_t g = 0, uint8_t r = 255)
{
    auto cloud = std::make_shared<OrganizedPointCloud>();
    cloud->width = w;
    cloud->height = h;
    cloud->positions.reset(new float[size_t(w) * h * 4]);
    cloud->colors.reset(new uint8_t[size_t(w) * h * 4]);
    for (int i = 0; i < w * h; ++i) {
        float* p = &cloud->positions[size_t(i) * 4];
        p[0] = x;
        p[1] = y;
        p[2] = z;
        p[3] = 1;
        uint8_t* c = &cloud->colors[size_t(i) * 4];
        c[0] = b;
        c[1] = g;
        c[2] = r;
        c[3] = 255;
    }
    return cloud;
}

// The high-resolution encoding of colour-image pixel (x, y), as BGRA bytes: 64 x 64 blocks,
// block number in blue + 256 * alpha, position in red and green, mirrored in odd blocks.
inline void encodeCoordinate(int x, int y, uint8_t* bgra)
{
    const int block = x / 64 + (y / 64) * 32;
    bgra[0] = uint8_t(block % 256);
    bgra[3] = uint8_t(block / 256);
    const int green = (y % 64) * 4, red = (x % 64) * 4;
    bgra[1] = uint8_t((y / 64) % 2 == 1 ? 255 - green : green);
    bgra[2] = uint8_t((x / 64) % 2 == 1 ? 255 - red : red);
}

// Gives a cloud a w x h colour image of two BGR colours, `left` in its left half and `right`
// in its right, as a source with high-resolution encoding attaches it.
inline void attachColorImage(OrganizedPointCloud& cloud, int w, int h, const uint8_t left[3], const uint8_t right[3])
{
    cloud.highResWidth = w;
    cloud.highResHeight = h;
    cloud.highResColors.reset(new uint8_t[size_t(w) * h * 4]);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* c = int(i % size_t(w)) < w / 2 ? left : right;
        uint8_t* p = &cloud.highResColors[i * 4];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        p[3] = 255;
    }
}

// What the camera tint showed when it was applied to the pixels: a copy of the cloud whose
// colours (or colour image, with high-resolution encoding) are half their own, rounded down,
// plus half the hue (red, green, blue in 0 to 1) rounded down, alpha kept; not marked tinted.
inline std::shared_ptr<OrganizedPointCloud> tintedPixels(const OrganizedPointCloud& cloud, const float rgb[3])
{
    auto copy = std::make_shared<OrganizedPointCloud>(cloud);
    const bool image = bool(cloud.highResColors);
    const size_t n = image ? size_t(cloud.highResWidth) * cloud.highResHeight : size_t(cloud.width) * cloud.height;
    const uint8_t* from = image ? cloud.highResColors.get() : cloud.colors.get();
    std::shared_ptr<uint8_t[]> colours(new uint8_t[n * 4]);
    const int add[3] = {int(rgb[2] * 127.5f), int(rgb[1] * 127.5f), int(rgb[0] * 127.5f)};
    for (size_t i = 0; i < n * 4; ++i)
        colours[i] = i % 4 == 3 ? from[i] : uint8_t(from[i] / 2 + add[i % 4]);
    (image ? copy->highResColors : copy->colors) = colours;
    copy->tinted = false;
    return copy;
}

// The cloud marked to be drawn in a hue.
inline std::shared_ptr<OrganizedPointCloud> markedTinted(const OrganizedPointCloud& cloud, const float rgb[3])
{
    auto copy = std::make_shared<OrganizedPointCloud>(cloud);
    copy->tinted = true;
    std::copy(rgb, rgb + 3, copy->tint);
    return copy;
}
