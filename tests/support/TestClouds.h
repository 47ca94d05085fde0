#pragma once

#include "source/OrganizedPointCloud.h"

#include <cstdint>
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
