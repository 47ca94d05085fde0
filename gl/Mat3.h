#pragma once

#include <cmath>

#include "gl/Vec3.h"

// 3 x 3 rotation stored as its three columns: the local axes expressed in the parent frame.
struct Mat3 {
    Vec3 c0{1, 0, 0}, c1{0, 1, 0}, c2{0, 0, 1};

    constexpr Vec3 operator*(const Vec3& v) const { return c0 * v.x + c1 * v.y + c2 * v.z; }
    constexpr Mat3 operator*(const Mat3& o) const { return {(*this) * o.c0, (*this) * o.c1, (*this) * o.c2}; }
    // Parent -> local for a rotation.
    constexpr Vec3 transposeTimes(const Vec3& v) const { return {dot(c0, v), dot(c1, v), dot(c2, v)}; }
    constexpr Mat3 transposed() const { return {{c0.x, c1.x, c2.x}, {c0.y, c1.y, c2.y}, {c0.z, c1.z, c2.z}}; }

    static Mat3 rotationX(float a)
    {
        const float c = std::cos(a), s = std::sin(a);
        return {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    }
    static Mat3 rotationY(float a)
    {
        const float c = std::cos(a), s = std::sin(a);
        return {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    }
    static Mat3 rotationZ(float a)
    {
        const float c = std::cos(a), s = std::sin(a);
        return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    }
    // A frame whose y axis is `up` (unit) and whose z axis lies in the plane of `up` and `forward`.
    static Mat3 fromUpForward(const Vec3& up, const Vec3& forward)
    {
        const Vec3 x = normalize(cross(up, forward));
        const Vec3 z = cross(x, up);
        return {x, up, z};
    }
};
