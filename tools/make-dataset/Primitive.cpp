/*
 * Answers ray, normal, distance and bounds queries for three kinds of solid in closed form. The
 * factories fill the fields through made(), and the queries then branch on the shape. Boxes and
 * ellipsoids are handled in their own frame, reached by the transpose of the axes, which must
 * therefore be orthonormal; capsules are solved in world space from their two ends. The t from
 * intersect() gives the surface point that normalAt() expects.
 */
#include "tools/make-dataset/Primitive.h"

#include <algorithm>
#include <cmath>

Primitive Primitive::made(Shape shape, Material material, SurfaceLabel label, const Vec3& centre, const Mat3& axes,
                          const Vec3& size, float radius)
{
    Primitive p;
    p.shape_ = shape;
    p.material_ = material;
    p.label_ = label;
    p.centre_ = centre;
    p.axes_ = axes;
    p.size_ = size;
    p.radius_ = radius;
    return p;
}

// The two ends must differ, since normalAt() and distance() divide by the squared length between
// them.
Primitive Primitive::capsule(const Vec3& a, const Vec3& b, float radius, Material material, SurfaceLabel label)
{
    const Vec3 axis = normalize(b - a);
    // A helper nearly parallel to the axis would leave the cross product without a clear
    // direction. If |axis.x| is 0.9 or more, |axis.z| is at most 0.44, so z is far enough off.
    const Vec3 helper = std::abs(axis.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    const Vec3 x = normalize(cross(axis, helper));
    Primitive p =
        made(Shape::Capsule, material, label, a, {x, axis, cross(x, axis)}, {radius, length(b - a), radius}, radius);
    p.end_ = b;
    return p;
}

Primitive Primitive::ellipsoid(const Vec3& centre, const Mat3& axes, const Vec3& radii, Material material,
                               SurfaceLabel label)
{
    return made(Shape::Ellipsoid, material, label, centre, axes, radii, std::max({radii.x, radii.y, radii.z}));
}

Primitive Primitive::box(const Vec3& centre, const Mat3& axes, const Vec3& halfSize, Material material,
                         SurfaceLabel label)
{
    return made(Shape::Box, material, label, centre, axes, halfSize, length(halfSize));
}

// *tOut is written on a hit alone, and t must lie below tMax, so a caller that passes its best t
// so far ends up with the nearest solid.
bool Primitive::intersect(const Vec3& o, const Vec3& d, float tMax, float* tOut) const
{
    switch (shape_) {
    case Shape::Capsule: {
        // Cylinder body first, then the cap sphere on the side the body test points to.
        const Vec3 ba = end_ - centre_;
        const Vec3 oa = o - centre_;
        const float baba = dot(ba, ba), bard = dot(ba, d), baoa = dot(ba, oa);
        const float rdoa = dot(d, oa), oaoa = dot(oa, oa), rdrd = dot(d, d);
        const float r2 = radius_ * radius_;
        // Quadratic for the infinite cylinder, multiplied through by baba so that the axis need
        // not be normalised. A miss here rules out the caps too, as they lie inside that cylinder.
        const float a = baba * rdrd - bard * bard;
        float b = baba * rdoa - baoa * bard;
        float c = baba * oaoa - baoa * baoa - r2 * baba;
        float h = b * b - a * c;
        if (h < 0)
            return false;
        float t = (-b - std::sqrt(h)) / a;
        // Fraction of the way along the axis, times baba: with ends 2 apart baba is 4, and y = 3
        // lies 1.5 from the first end.
        const float y = baoa + t * bard;
        if (y > 0 && y < baba) {
            if (!(t > 0 && t < tMax))
                return false;
            *tOut = t;
            return true;
        }
        const Vec3 oc = y <= 0 ? oa : o - end_;
        b = dot(d, oc);
        c = dot(oc, oc) - r2;
        h = b * b - rdrd * c;
        if (h <= 0)
            return false;
        t = (-b - std::sqrt(h)) / rdrd;
        if (!(t > 0 && t < tMax))
            return false;
        *tOut = t;
        return true;
    }
    case Shape::Ellipsoid: {
        // Dividing by the radii makes the solid a unit sphere; t keeps its meaning because the
        // direction is scaled alike and not normalised. Radius 2 along z, seen from 6 away, gives
        // a = 0.25, b = -1.5, c = 8 and t = 4.
        const Vec3 ol = axes_.transposeTimes(o - centre_) / size_;
        const Vec3 dl = axes_.transposeTimes(d) / size_;
        const float a = dot(dl, dl), b = dot(ol, dl), c = dot(ol, ol) - 1.0f;
        const float h = b * b - a * c;
        if (h <= 0)
            return false;
        const float t = (-b - std::sqrt(h)) / a;
        if (!(t > 0 && t < tMax))
            return false;
        *tOut = t;
        return true;
    }
    case Shape::Box: {
        const Vec3 ol = axes_.transposeTimes(o - centre_);
        const Vec3 dl = axes_.transposeTimes(d);
        float tNear = -INFINITY, tFar = INFINITY;
        for (int i = 0; i < 3; ++i) {
            // A ray parallel to a slab gets infinite values: of opposite signs between its planes,
            // which leaves the interval alone, of equal sign outside them, which empties it.
            const float inv = 1.0f / dl[i];
            float t0 = (-size_[i] - ol[i]) * inv, t1 = (size_[i] - ol[i]) * inv;
            if (t0 > t1)
                std::swap(t0, t1);
            tNear = std::max(tNear, t0);
            tFar = std::min(tFar, t1);
        }
        if (!(tNear <= tFar && tNear > 0 && tNear < tMax))
            return false;
        *tOut = tNear;
        return true;
    }
    }
    return false;
}

Vec3 Primitive::normalAt(const Vec3& p) const
{
    switch (shape_) {
    case Shape::Capsule: {
        const Vec3 ba = end_ - centre_;
        const float s = std::clamp(dot(p - centre_, ba) / dot(ba, ba), 0.0f, 1.0f);
        return normalize(p - (centre_ + ba * s));
    }
    case Shape::Ellipsoid: {
        const Vec3 l = axes_.transposeTimes(p - centre_);
        return normalize(axes_ * (l / (size_ * size_)));
    }
    case Shape::Box: {
        const Vec3 l = axes_.transposeTimes(p - centre_);
        int best = 0;
        float bestValue = -1;
        for (int i = 0; i < 3; ++i) {
            // Offsets count relative to the half size: for half sizes 2, 1, 1 the point (1.2, 1,
            // 0) scores 0.6, 1, 0 and so lies on the y face.
            const float v = std::abs(l[i]) / size_[i];
            if (v > bestValue) {
                bestValue = v;
                best = i;
            }
        }
        const Vec3 axis = best == 0 ? axes_.c0 : best == 1 ? axes_.c1 : axes_.c2;
        return l[best] < 0 ? -axis : axis;
    }
    }
    return {0, 1, 0};
}

float Primitive::distance(const Vec3& p) const
{
    switch (shape_) {
    case Shape::Capsule: {
        const Vec3 ba = end_ - centre_;
        const float s = std::clamp(dot(p - centre_, ba) / dot(ba, ba), 0.0f, 1.0f);
        return length(p - (centre_ + ba * s)) - radius_;
    }
    case Shape::Ellipsoid: {
        const Vec3 l = axes_.transposeTimes(p - centre_);
        const float k0 = length(l / size_);
        const float k1 = length(l / (size_ * size_));
        // At the centre k1 is 0 and the quotient undefined, hence the smallest radius. For a
        // sphere of radius 2 and a point 3 from its centre, k0 = 1.5, k1 = 0.75 and the result is
        // 1.
        return k1 > 0 ? k0 * (k0 - 1.0f) / k1 : -std::min({size_.x, size_.y, size_.z});
    }
    case Shape::Box: {
        const Vec3 l = axes_.transposeTimes(p - centre_);
        const Vec3 q{std::abs(l.x) - size_.x, std::abs(l.y) - size_.y, std::abs(l.z) - size_.z};
        const Vec3 outside = maxVec(q, {0, 0, 0});
        // The first term counts outside, the second inside: q = (3, 4, -1) gives 5, q = (-1, -2,
        // -3) gives -1, the nearest face.
        return length(outside) + std::min(std::max({q.x, q.y, q.z}), 0.0f);
    }
    }
    return INFINITY;
}

Vec3 Primitive::toLocal(const Vec3& p) const
{
    return axes_.transposeTimes(p - centre_);
}

void Primitive::bounds(Vec3* lo, Vec3* hi) const
{
    if (shape_ == Shape::Capsule) {
        const Vec3 r{radius_, radius_, radius_};
        *lo = minVec(centre_, end_) - r;
        *hi = maxVec(centre_, end_) + r;
        return;
    }
    // Extent of an oriented box (or the box around an ellipsoid) along each world axis.
    const Vec3 e{std::abs(axes_.c0.x) * size_.x + std::abs(axes_.c1.x) * size_.y + std::abs(axes_.c2.x) * size_.z,
                 std::abs(axes_.c0.y) * size_.x + std::abs(axes_.c1.y) * size_.y + std::abs(axes_.c2.y) * size_.z,
                 std::abs(axes_.c0.z) * size_.x + std::abs(axes_.c1.z) * size_.y + std::abs(axes_.c2.z) * size_.z};
    *lo = centre_ - e;
    *hi = centre_ + e;
}
