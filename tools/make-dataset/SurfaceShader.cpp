/*
 * Works out a surface point's colour from the primitive and the world position alone. albedo picks
 * a pattern by material: the box, head and shirt patterns use the primitive's own coordinates and
 * so move and turn with it, while the floor's uses world x and z. shade multiplies the albedo by
 * the irradiance for the surface normal, and infraredReflectance is derived from the same albedo.
 */
#include "tools/make-dataset/SurfaceShader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The unsigned casts let negative cell numbers wrap without overflow. The shifts fold high bits
// into the low ones, which are all that the caller keeps.
uint32_t cellHash(int a, int b, int c)
{
    uint32_t h = static_cast<uint32_t>(a) * 0x8da6b343u ^ static_cast<uint32_t>(b) * 0xd8163841u ^
                 static_cast<uint32_t>(c) * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Rounds down, not towards zero: with size 0.5, -0.1 falls in cell -1 and 0.1 in cell 0, where a
// plain cast would merge both into a double-width cell 0.
int cell(float v, float size)
{
    return static_cast<int>(std::floor(v / size));
}

// Saturated and neutral colours: neighbouring cells differ strongly, so any misregistration
// between depth and colour shows.
constexpr Vec3 palette[8] = {{0.62f, 0.05f, 0.04f}, {0.06f, 0.45f, 0.08f}, {0.05f, 0.10f, 0.62f},
                             {0.70f, 0.58f, 0.05f}, {0.05f, 0.48f, 0.55f}, {0.55f, 0.06f, 0.45f},
                             {0.74f, 0.74f, 0.70f}, {0.03f, 0.03f, 0.03f}};

// Face index and in-face coordinates (metres) of a point on a box.
int boxFace(const Primitive& box, const Vec3& local, float* u, float* v)
{
    // Distances are compared relative to the half sizes: on a box of {0.14, 0.38, 0.14}, the point
    // (0.14, 0.2, 0) has ratios 1, 0.53 and 0, so it lies on an x face although y is larger.
    const Vec3& h = box.size();
    int axis = 0;
    float best = -1;
    for (int i = 0; i < 3; ++i) {
        const float r = std::abs(local[i]) / h[i];
        if (r > best) {
            best = r;
            axis = i;
        }
    }
    *u = local[(axis + 1) % 3];
    *v = local[(axis + 2) % 3];
    // 0 to 5, with the odd number on the negative side of the axis.
    return axis * 2 + (local[axis] < 0 ? 1 : 0);
}

// Later tests overwrite earlier ones, so the axis marks win over the path ring, and the ring over
// the lines and the checker.
Vec3 floorAlbedo(const Vec3& p)
{
    const bool dark = ((cell(p.x, 0.5f) + cell(p.z, 0.5f)) & 1) != 0;
    Vec3 c = dark ? Vec3{0.22f, 0.23f, 0.26f} : Vec3{0.44f, 0.41f, 0.36f};
    // Thin lines every 10 cm.
    const float fx = p.x / 0.1f - std::floor(p.x / 0.1f), fz = p.z / 0.1f - std::floor(p.z / 0.1f);
    if (fx < 0.08f || fz < 0.08f)
        c = c * 0.62f;
    const float r = std::sqrt(p.x * p.x + p.z * p.z);
    if (std::abs(r - 0.45f) < 0.012f) // the figure's path
        c = {0.50f, 0.13f, 0.07f};
    if (p.x > 0.1f && p.x < 1.0f && std::abs(p.z) < 0.01f) // world +x
        c = {0.60f, 0.04f, 0.03f};
    if (p.z > 0.1f && p.z < 1.0f && std::abs(p.x) < 0.01f) // world +z
        c = {0.03f, 0.08f, 0.60f};
    return c;
}

Vec3 fineCheckAlbedo(const Primitive& box, const Vec3& p)
{
    float u, v;
    const int face = boxFace(box, box.toLocal(p), &u, &v);
    // Hashing the face as well gives each side of the box its own pattern.
    return palette[cellHash(cell(u, 0.0125f), cell(v, 0.0125f), face) & 7];
}

Vec3 stripeAlbedo(const Primitive& box, const Vec3& p)
{
    float u, v;
    const int face = boxFace(box, box.toLocal(p), &u, &v);
    // 1 cm diagonal stripes whose colour pair changes in 10 cm bands, under a 5 cm checker.
    const int band = cell(v, 0.1f) + face;
    // The two indices differ by 5 modulo 8, so a stripe pair never has one colour twice: band 1
    // gives entries 3 and 0.
    const Vec3& a = palette[(band * 3) & 7];
    const Vec3& b = palette[(band * 3 + 5) & 7];
    const bool stripe = (cell(u + v, 0.01f) & 1) != 0;
    const bool check = ((cell(u, 0.05f) + cell(v, 0.05f)) & 1) != 0;
    return (stripe ? a : b) * (check ? 1.0f : 0.7f);
}

Vec3 headAlbedo(const Primitive& head, const Vec3& p)
{
    const Vec3 l = head.toLocal(p);
    if (l.y > 0.035f || (l.z < -0.02f && l.y > -0.06f))
        return {0.06f, 0.035f, 0.02f}; // hair
    // The absolute value of x mirrors one test into two eyes, 3.2 cm either side of the middle.
    if (l.z > 0.06f && std::abs(l.y - 0.012f) < 0.011f && std::abs(std::abs(l.x) - 0.032f) < 0.013f)
        return {0.02f, 0.02f, 0.025f}; // eyes
    return {0.58f, 0.37f, 0.27f};
}

float luminance(const Vec3& c)
{
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

} // namespace

Vec3 SurfaceShader::albedo(const Primitive& primitive, const Vec3& p)
{
    switch (primitive.material()) {
    case Material::Floor:
        return floorAlbedo(p);
    case Material::FineCheckBox:
        return fineCheckAlbedo(primitive, p);
    case Material::StripeBox:
        return stripeAlbedo(primitive, p);
    case Material::Skin:
        return {0.58f, 0.37f, 0.27f};
    // This material covers the whole head; headAlbedo decides between hair, eyes and skin by
    // position.
    case Material::Hair:
        return headAlbedo(primitive, p);
    case Material::Shirt:
        // 4 cm stripes that move with the chest.
        return (cell(primitive.toLocal(p).y, 0.04f) & 1) ? Vec3{0.70f, 0.68f, 0.60f} : Vec3{0.03f, 0.30f, 0.32f};
    case Material::Sleeve:
        return {0.03f, 0.30f, 0.32f};
    case Material::Trousers:
        return {0.05f, 0.08f, 0.20f};
    case Material::Shoes:
        return {0.12f, 0.06f, 0.03f};
    }
    return {0.5f, 0.5f, 0.5f};
}

Vec3 SurfaceShader::irradiance(const Vec3& n)
{
    static const Vec3 keyDirection = normalize({0.35f, 1.0f, 0.25f});
    static const Vec3 fillDirection = normalize({-0.6f, 0.45f, -0.5f});
    constexpr Vec3 key{0.75f, 0.73f, 0.69f}, fill{0.31f, 0.33f, 0.37f};
    // From 0.13 for a normal pointing straight down to 0.27 straight up, so no surface is fully
    // unlit.
    const float sky = 0.2f + 0.07f * n.y;
    return Vec3{sky, sky, sky} + key * std::max(0.0f, dot(n, keyDirection)) +
           fill * std::max(0.0f, dot(n, fillDirection));
}

Vec3 SurfaceShader::shade(const Primitive& primitive, const Vec3& p)
{
    return albedo(primitive, p) * irradiance(primitive.normalAt(p));
}

float SurfaceShader::infraredReflectance(const Primitive& primitive, const Vec3& p)
{
    // Stays within 0.25 to 0.75, the top being reached at a luminance of about 0.71.
    return 0.25f + 0.5f * std::min(1.0f, luminance(albedo(primitive, p)) * 1.4f);
}

Vec3 SurfaceShader::background(const Vec3& direction)
{
    // Directions at or below the horizon all get the base colour.
    const float up = std::max(0.0f, normalize(direction).y);
    return Vec3{0.02f, 0.025f, 0.035f} + Vec3{0.05f, 0.055f, 0.07f} * up;
}
