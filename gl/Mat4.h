#pragma once

#include <array>
#include <cmath>

// Four floats, as OpenGL takes them.
struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

// 4 x 4 float matrix stored column by column (m[c * 4 + r] is column c, row r), applied to
// column vectors and handed to glUniformMatrix4fv without transposition.
struct Mat4 {
    std::array<float, 16> m{};

    static constexpr Mat4 identity()
    {
        Mat4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
        return r;
    }
    static Mat4 translation(float x, float y, float z);
    static Mat4 scale(float s);
    // Row-major element list, the way humans and JSON files write matrices.
    static Mat4 fromRows(const std::array<float, 16>& rows);

    float& operator()(int column, int row) { return m[column * 4 + row]; }
    float operator()(int column, int row) const { return m[column * 4 + row]; }
    const float* data() const { return m.data(); }

    Mat4 operator*(const Mat4& o) const;
    Vec4 operator*(const Vec4& v) const;
    bool operator==(const Mat4&) const = default;
};

// Adjugate over determinant; the identity when the matrix is (nearly) singular, which keeps
// callers that invert view matrices from producing NaNs.
Mat4 invertOrIdentity(const Mat4& a);
