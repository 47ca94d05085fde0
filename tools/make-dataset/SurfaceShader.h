#pragma once

#include "gl/Vec3.h"
#include "tools/make-dataset/Primitive.h"

// Colours of the scene in linear light. Surfaces are Lambertian under fixed world lights, so a
// surface point has the same colour from every camera; only the cameras' own gains differ.
class SurfaceShader {
public:
    // Linear RGB reflectance at a point on the primitive's surface.
    static Vec3 albedo(const Primitive& primitive, const Vec3& point);
    // Light arriving at a surface with this outward normal (ambient plus two directional lights).
    static Vec3 irradiance(const Vec3& normal);
    // Linear radiance of a surface point: albedo times irradiance.
    static Vec3 shade(const Primitive& primitive, const Vec3& point);
    // Reflectance at the depth sensor's infrared wavelength.
    static float infraredReflectance(const Primitive& primitive, const Vec3& point);
    // What a colour camera sees where a ray meets nothing (a dim studio).
    static Vec3 background(const Vec3& direction);
};
