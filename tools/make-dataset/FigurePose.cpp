/*
 * Scans the pose's filled solids for the smallest signed distance; infinity without any.
 */
#include "tools/make-dataset/FigurePose.h"

#include <algorithm>
#include <cmath>

float FigurePose::distance(const Vec3& point) const
{
    float best = INFINITY;
    for (int i = 0; i < primitiveCount; ++i)
        best = std::min(best, primitives[i].distance(point));
    return best;
}
