#pragma once

#include <vector>

#include "tools/make-dataset/Figure.h"
#include "tools/make-dataset/FigurePose.h"
#include "tools/make-dataset/Primitive.h"

// The filmed scene, world Y up in metres with the floor at y = 0: a patterned floor slab, two
// finely textured boxes and the walking figure.
class Scene {
public:
    Scene();

    const std::vector<Primitive>& staticPrimitives() const { return static_; }
    FigurePose figureAt(double seconds) const { return figure_.pose(seconds); }

    // Nearest static solid hit by the ray (t < tMax), or null.
    const Primitive* traceStatic(const Vec3& origin, const Vec3& direction, float tMax, float* t) const;
    // Signed distance to the nearest surface of the scene at the figure's pose.
    float distance(const Vec3& point, const FigurePose& figure) const;
    // The solid whose surface lies nearest to the point.
    const Primitive* nearestSurface(const Vec3& point, const FigurePose& figure) const;

private:
    std::vector<Primitive> static_;
    Figure figure_;
};
