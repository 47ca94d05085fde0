/*
 * Builds the table of ray slopes that the caster reads, from a calibrated lens or from a
 * perspective projection. Both factories fill two floats per pixel, row by row, and hand them to
 * the constructor, which condenses them into one slope rectangle per tile. NaN in a pixel's x
 * slope is the mark for "no ray" that the constructor tests.
 */
#include "tools/make-dataset/RayTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Expects width * height * 2 slopes. Tile counts round up, so edge tiles may be partial: 1080 rows
// give 68 tile rows, the last with 8 pixel rows.
RayTable::RayTable(int width, int height, std::vector<float> slopes)
    : width_(width),
      height_(height),
      tilesX_((width + tileSize - 1) / tileSize),
      tilesY_((height + tileSize - 1) / tileSize),
      slopes_(std::move(slopes)),
      tiles_(static_cast<size_t>(tilesX_) * tilesY_)
{
    for (int ty = 0; ty < tilesY_; ++ty)
        for (int tx = 0; tx < tilesX_; ++tx) {
            // Starts inverted, so a tile without a single valid ray stays empty and overlaps no
            // finite rectangle.
            Bounds b{INFINITY, -INFINITY, INFINITY, -INFINITY};
            for (int y = ty * tileSize; y < std::min(height_, (ty + 1) * tileSize); ++y)
                for (int x = tx * tileSize; x < std::min(width_, (tx + 1) * tileSize); ++x) {
                    const float* s = &slopes_[(static_cast<size_t>(y) * width_ + x) * 2];
                    if (std::isnan(s[0]))
                        continue;
                    b.x0 = std::min(b.x0, s[0]);
                    b.x1 = std::max(b.x1, s[0]);
                    b.y0 = std::min(b.y0, s[1]);
                    b.y1 = std::max(b.y1, s[1]);
                }
            tiles_[ty * tilesX_ + tx] = b;
        }
}

RayTable RayTable::fromCalibration(const k4a_calibration_t& calibration, k4a_calibration_type_t camera)
{
    const k4a_camera_calibration_t& c = camera == K4A_CALIBRATION_TYPE_DEPTH ? calibration.depth_camera_calibration
                                                                             : calibration.color_camera_calibration;
    const int width = c.resolution_width, height = c.resolution_height;
    std::vector<float> slopes(static_cast<size_t>(width) * height * 2);
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const k4a_float2_t pixel{{static_cast<float>(x), static_cast<float>(y)}};
            k4a_float3_t ray{};
            int valid = 0;
            // At depth 1 the point's x and y are the slopes themselves. Pixels the lens model
            // rejects leave valid at 0 and become NaN below.
            k4a_calibration_2d_to_3d(&calibration, &pixel, 1.0f, camera, camera, &ray, &valid);
            float* s = &slopes[(static_cast<size_t>(y) * width + x) * 2];
            s[0] = valid ? ray.xyz.x : NAN;
            s[1] = valid ? ray.xyz.y : NAN;
        }
    return RayTable(width, height, std::move(slopes));
}

RayTable RayTable::perspective(int width, int height, float p00, float p11)
{
    std::vector<float> slopes(static_cast<size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Half a pixel is added to reach the centre: for width 4, columns 0 and 3 give -0.75
            // and 0.75. Dividing by the projection's scale undoes it and leaves the slope.
            const float ndcX = (2.0f * (static_cast<float>(x) + 0.5f)) / static_cast<float>(width) - 1.0f;
            const float ndcY = 1.0f - (2.0f * (static_cast<float>(y) + 0.5f)) / static_cast<float>(height);
            float* s = &slopes[(static_cast<size_t>(y) * width + x) * 2];
            s[0] = ndcX / p00;
            s[1] = ndcY / p11;
        }
    return RayTable(width, height, std::move(slopes));
}
