#pragma once

#include <cstdint>

#include "gl/Mat3.h"
#include "gl/Vec3.h"

// What a pixel of a label image shows.
enum class SurfaceLabel : uint8_t { Background = 0, Floor = 1, Figure = 2, Props = 3 };

// Which albedo pattern a surface carries (SurfaceShader).
enum class Material : uint8_t { Floor, FineCheckBox, StripeBox, Skin, Hair, Shirt, Sleeve, Trousers, Shoes };

// One analytic solid of the scene: a capsule (limbs, fingers), an ellipsoid (head, torso,
// palms) or an oriented box (floor slab, props). Rays need not be normalised: t is measured in
// units of the direction, so a camera ray (x/z, y/z, 1) yields the camera-space depth.
class Primitive {
public:
    enum class Shape : uint8_t { Capsule, Ellipsoid, Box };

    static Primitive capsule(const Vec3& a, const Vec3& b, float radius, Material material, SurfaceLabel label);
    static Primitive ellipsoid(const Vec3& centre, const Mat3& axes, const Vec3& radii, Material material,
                               SurfaceLabel label);
    static Primitive box(const Vec3& centre, const Mat3& axes, const Vec3& halfSize, Material material,
                         SurfaceLabel label);

    // Nearest entry point with 0 < t < tMax; the ray origin lies outside the solid.
    bool intersect(const Vec3& origin, const Vec3& direction, float tMax, float* t) const;
    // Outward unit normal at a point of the surface.
    Vec3 normalAt(const Vec3& point) const;
    // Signed distance to the surface (exact for capsules and boxes; first-order near the
    // surface of an ellipsoid, which is all a "lies on the surface" check needs).
    float distance(const Vec3& point) const;
    // Point in the solid's own frame (origin at centre or first capsule end).
    Vec3 toLocal(const Vec3& point) const;
    void bounds(Vec3* lo, Vec3* hi) const;

    Shape shape() const { return shape_; }
    Material material() const { return material_; }
    SurfaceLabel label() const { return label_; }
    const Vec3& centre() const { return centre_; }
    const Mat3& axes() const { return axes_; }
    const Vec3& size() const { return size_; } // half size (box), radii (ellipsoid)
    const Vec3& axisEnd() const { return end_; }
    float radius() const { return radius_; }

private:
    static Primitive made(Shape shape, Material material, SurfaceLabel label, const Vec3& centre, const Mat3& axes,
                          const Vec3& size, float radius);

    Shape shape_ = Shape::Box;
    Material material_ = Material::Floor;
    SurfaceLabel label_ = SurfaceLabel::Background;
    Vec3 centre_; // capsule: first end
    Vec3 end_;    // capsule: second end
    Mat3 axes_;   // capsule: y axis along the segment
    Vec3 size_;
    float radius_ = 0;
};
