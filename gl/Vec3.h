/*
 * Arithmetic on three-float vectors: the operators work component by component, and length() and
 * normalize() build on dot().
 */
#pragma once

#include <algorithm>
#include <cmath>

// Three floats for points, directions and linear colours.
struct Vec3 {
    float x = 0, y = 0, z = 0;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator*(const Vec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    constexpr Vec3 operator/(const Vec3& o) const { return {x / o.x, y / o.y, z / o.z}; }
    Vec3& operator+=(const Vec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    // An index other than 0 or 1 gives z; nothing is range-checked.
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

constexpr float dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The order of the arguments sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped
// gives (0, 0, -1).
constexpr Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}
// (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A zero vector comes back as zero instead of
// dividing by zero, so the result is not always of unit length.
inline Vec3 normalize(const Vec3& a)
{
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : Vec3{};
}
inline Vec3 minVec(const Vec3& a, const Vec3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
inline Vec3 maxVec(const Vec3& a, const Vec3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
