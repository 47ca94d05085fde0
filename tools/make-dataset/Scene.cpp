#include "tools/make-dataset/Scene.h"

#include <cmath>

Scene::Scene()
{
    // The floor is a slab whose top face is y = 0; it ends well inside the depth range so that
    // its far edge shows in the depth images.
    static_.push_back(
        Primitive::box({0, -0.02f, 0}, Mat3{}, {2.6f, 0.02f, 2.6f}, Material::Floor, SurfaceLabel::Floor));
    // The props stand inside the viewer's default clip box (|x|, |z| <= 1 m), as a capture
    // volume's subjects do, just clear of the figure's walking circle.
    static_.push_back(Primitive::box({0.72f, 0.18f, -0.5f}, Mat3::rotationY(0.4f), {0.18f, 0.18f, 0.18f},
                                     Material::FineCheckBox, SurfaceLabel::Props));
    static_.push_back(Primitive::box({-0.72f, 0.38f, 0.55f}, Mat3::rotationY(-0.6f), {0.14f, 0.38f, 0.14f},
                                     Material::StripeBox, SurfaceLabel::Props));
}

const Primitive* Scene::traceStatic(const Vec3& o, const Vec3& d, float tMax, float* tOut) const
{
    const Primitive* best = nullptr;
    float t;
    for (const Primitive& p : static_)
        if (p.intersect(o, d, tMax, &t)) {
            tMax = t;
            best = &p;
        }
    if (best)
        *tOut = tMax;
    return best;
}

float Scene::distance(const Vec3& point, const FigurePose& figure) const
{
    const Primitive* p = nearestSurface(point, figure);
    return p ? p->distance(point) : INFINITY;
}

const Primitive* Scene::nearestSurface(const Vec3& point, const FigurePose& figure) const
{
    const Primitive* best = nullptr;
    float bestDistance = INFINITY;
    auto consider = [&](const Primitive& p) {
        const float d = std::abs(p.distance(point));
        if (d < bestDistance) {
            bestDistance = d;
            best = &p;
        }
    };
    for (const Primitive& p : static_)
        consider(p);
    for (int i = 0; i < figure.primitiveCount; ++i)
        consider(figure.primitives[i]);
    return best;
}
