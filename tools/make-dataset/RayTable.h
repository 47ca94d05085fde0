#pragma once

#include <vector>

#include "platform/k4a/k4a.h"

// Per-pixel ray slopes (x/z, y/z in the camera's frame; NaN where the lens model gives no ray)
// with the slope bounds of 16 x 16 pixel tiles, so that a caster can skip the tiles a solid's
// bounds cannot reach.
class RayTable {
public:
    static constexpr int tileSize = 16;

    struct Bounds {
        float x0, x1, y0, y1; // empty when x0 > x1
        bool overlaps(const Bounds& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
        bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    };

    RayTable(int width, int height, std::vector<float> slopes);

    // The camera's rays as the calibration unprojects each pixel centre at 1 mm.
    static RayTable fromCalibration(const k4a_calibration_t& calibration, k4a_calibration_type_t camera);
    // An OpenGL perspective view: pixel centres of a width x height viewport whose normalised
    // device x and y (y up, row 0 at the top) are clip / w with clip = P * view point.
    static RayTable perspective(int width, int height, float p00, float p11);

    int width() const { return width_; }
    int height() const { return height_; }
    int tilesX() const { return tilesX_; }
    int tilesY() const { return tilesY_; }
    const float* slopes() const { return slopes_.data(); } // x, y per pixel, row by row
    const Bounds& tile(int tx, int ty) const { return tiles_[ty * tilesX_ + tx]; }

private:
    int width_, height_, tilesX_, tilesY_;
    std::vector<float> slopes_;
    std::vector<Bounds> tiles_;
};
