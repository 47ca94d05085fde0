#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gl/Vec3.h"
#include "tools/make-dataset/Primitive.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/SurfaceShader.h"

// Turns the true per-pixel depth of a time-of-flight camera into what the sensor reports:
// millimetres in 0.5 to 3.86 m (0 = no reading) and an infrared amplitude. With faults on:
// noise that grows with distance and falls with signal, no reading at grazing angles, on weak
// signal and at random, and mixed ("flying") depths along silhouettes.
class DepthSensorModel {
public:
    static constexpr float minRange = 0.5f, maxRange = 3.86f;

    // What the ray of one depth pixel met: camera depth in metres (0: nothing), the cosine
    // between ray and surface normal, the surface's infrared reflectance.
    struct Sample {
        float z = 0, cosine = 0, reflectance = 0;
    };

    // RayCaster sink that records samples.
    struct Sink {
        Sample* samples;
        Vec3 origin;

        void hit(int i, float t, const Primitive& p, const Vec3& d)
        {
            const Vec3 point = origin + d * t;
            samples[i] = {t, std::abs(dot(p.normalAt(point), d)) / length(d),
                          SurfaceShader::infraredReflectance(p, point)};
        }
        void miss(int i, const Vec3&) { samples[i] = {}; }
        void invalid(int i) { samples[i] = {}; }
    };

    DepthSensorModel(bool faults, uint64_t seed);

    // Which pixels the illuminator lights (with faults on): the narrow field of view's
    // octagon, which leaves the image corners without readings.
    static std::vector<uint8_t> illumination(const RayTable& rays);

    // One frame. `stream` tells frames and cameras apart for the noise; `lit` (may be null)
    // is the illumination mask.
    void measure(const Sample* samples, int width, int height, uint64_t stream, const uint8_t* lit, uint16_t* depthMm,
                 uint16_t* infrared) const;
    // The amplitude the sensor would see without noise.
    static float amplitude(const Sample& s);

private:
    bool faults_;
    uint64_t seed_;
    std::array<float, 4096> gauss_; // standard normal quantiles, indexed by hash bits
};
