#pragma once

#include "gl/Mat4.h"

#include <cstdint>
#include <memory>
#include <vector>

// One camera's frame in the depth image's grid: a point and a colour per depth pixel.
// Complete when delivered and read-only afterwards; shared by pointer among the source,
// the hand-off, the processing thread and the renderer.
struct OrganizedPointCloud {
    // (x, y, z, 1) per pixel, metres, depth-camera frame; row r, column c at r * width + c.
    // The arrays belong to the cloud alone; shared pointers only so that their memory can go
    // back to a pool for the next frames.
    std::shared_ptr<float[]> positions;
    // Blue, green, red, alpha per pixel (or encoded colour-image coordinates, see
    // high-resolution encoding).
    std::shared_ptr<uint8_t[]> colors;
    // (x/z, y/z) of each pixel's ray, NaN where the lens has none; one table per recording.
    std::shared_ptr<const std::vector<float>> imageTo3DLookup;
    // The size of the recording's colour image when `highResColors` is present (2048 x 1536
    // or 1280 x 720, ...), else 0.
    int32_t highResWidth = 0;
    int32_t highResHeight = 0;
    // The colour image that the encoded coordinates in `colors` point into, present exactly
    // when they are encoded. May share the decoded image instead of copying it.
    std::shared_ptr<uint8_t[]> highResColors;
    Mat4 modelMatrix = Mat4::identity();
    // Drawn in its camera's hue (red, green, blue in 0 to 1) when `tinted`: half the colour,
    // half the hue, applied by the renderers' shaders; the colours themselves stay true.
    bool tinted = false;
    float tint[3] = {0, 0, 0};
    // Which of its recording's indexed frames the cloud is; -1 for a cloud made otherwise.
    int32_t frameIndex = -1;
    int32_t width = 0;
    int32_t height = 0;
};

using PointCloudSet = std::vector<std::shared_ptr<OrganizedPointCloud>>;
