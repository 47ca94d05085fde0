#pragma once

#include "gl/Mat3.h"
#include "gl/Vec3.h"

// Where a camera sits in the world: world = origin + axes * (camera point). The axes are the
// 3 x 3 part of the camera's model matrix, so a ray (x/z, y/z, 1) reaches its hit at t = z.
struct CameraFrame {
    Vec3 origin;
    Mat3 axes;

    Vec3 ray(float slopeX, float slopeY) const { return axes.c0 * slopeX + axes.c1 * slopeY + axes.c2; }
};
