#include "platform/k4a/Transformation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>

#include "platform/k4a/Cpu.h"
#include "platform/k4a/Image.h"

namespace k4a {

namespace {

// Round to nearest without a library call or a branch, so that the loops vectorise: adding
// and taking away 1.5 * 2^23 leaves the nearest integer for |value| < 2^22.
inline int16_t toInt16(float value)
{
    constexpr float kMagic = 12582912.0f;
    const float c = std::min(std::max(value, -32768.0f), 32767.0f);
    return static_cast<int16_t>(static_cast<int>((c + kMagic) - kMagic));
}

bool checkImage(Image& image, int width, int height, int bytesPerPixel, const char* what, std::string* error)
{
    if (image.width() != width || image.height() != height) {
        *error = std::string(what) + " is " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                 ", the calibration needs " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    if (image.stride() < width * bytesPerPixel || image.size() < static_cast<size_t>(image.stride()) * (height - 1) +
                                                                     static_cast<size_t>(width) * bytesPerPixel) {
        *error = std::string(what) + " has a row stride of " + std::to_string(image.stride()) + " bytes, too small";
        return false;
    }
    return true;
}

} // namespace

Transformation::Transformation(const k4a_calibration_t& calibration)
    : calibration_(calibration), colorModel_(calibration.color_camera_calibration.intrinsics)
{
    prepareDepthTables();
}

namespace {

bool useVectorKernels = Cpu::avx2();

} // namespace

bool Transformation::vectorKernels()
{
    return useVectorKernels;
}

void Transformation::setVectorKernels(bool enabled)
{
    useVectorKernels = enabled && Cpu::avx2();
}

void Transformation::prepareDepthTables()
{
    rays(K4A_CALIBRATION_TYPE_DEPTH);
}

namespace {

// A table whose pages are populated in one call rather than faulted in one at a time: the
// tables of seven recordings are made while a dataset opens.
std::shared_ptr<std::vector<float>> newTable(size_t floats)
{
    auto table = std::make_shared<std::vector<float>>();
    table->reserve(floats);
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096, begin = (reinterpret_cast<uintptr_t>(table->data()) + page - 1) & ~(page - 1),
                    end = reinterpret_cast<uintptr_t>(table->data() + floats) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    table->resize(floats);
    return table;
}

} // namespace

std::shared_ptr<const std::vector<float>> Transformation::sharedRays(k4a_calibration_type_t camera)
{
    rays(camera);
    return rays_[camera == K4A_CALIBRATION_TYPE_COLOR ? 1 : 0];
}

const float* Transformation::rays(k4a_calibration_type_t camera, size_t* pixels)
{
    auto& table = rays_[camera == K4A_CALIBRATION_TYPE_COLOR ? 1 : 0];
    if (!table) {
        const k4a_camera_calibration_t& c = camera == K4A_CALIBRATION_TYPE_COLOR
                                                ? calibration_.color_camera_calibration
                                                : calibration_.depth_camera_calibration;
        const int w = std::max(0, c.resolution_width), h = std::max(0, c.resolution_height);
        table = newTable(static_cast<size_t>(w) * h * 2);
        CameraModel(c.intrinsics).unprojectGrid(w, h, table->data());
    }
    if (pixels)
        *pixels = table->size() / 2;
    return table->data();
}

namespace {

// Branch-free: rays are (x, y) pairs, NaN outside the lens, where the point is (0, 0, 0) like
// missing depth.
void pointRow(const uint16_t* __restrict d, const float* __restrict ray, int16_t* __restrict out, int from, int to)
{
    for (int u = from; u < to; ++u) {
        const bool valid = ray[u * 2] == ray[u * 2];
        const float z = valid ? static_cast<float>(d[u]) : 0.0f;
        out[u * 3] = toInt16(valid ? ray[u * 2] * z : 0.0f);
        out[u * 3 + 1] = toInt16(valid ? ray[u * 2 + 1] * z : 0.0f);
        out[u * 3 + 2] = toInt16(z);
    }
}

__attribute__((target("avx2"))) inline __m128i words(__m256 value)
{
    const __m256 low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
    const __m256i i = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(value, low), high));
    return _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
}

// The same arithmetic eight pixels at a time; the rounding of cvtps is the nearest-even
// rounding of toInt16, so both give the same bits.
__attribute__((target("avx2"))) void pointRowAvx2(const uint16_t* d, const float* ray, int16_t* out, int width)
{
    // Byte shuffles that spread x, y and z words into x0 y0 z0 x1 y1 z1 ... (-1: zero).
    const __m128i x0 = _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i y0 = _mm_setr_epi8(-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5);
    const __m128i z0 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m128i x1 = _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11);
    const __m128i y1 = _mm_setr_epi8(-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1);
    const __m128i z1 = _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1);
    const __m128i x2 = _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1);
    const __m128i y2 = _mm_setr_epi8(10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1);
    const __m128i z2 = _mm_setr_epi8(-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15);
    // (x0 y0 x1 y1 ...) of eight pixels to x0..x7 and y0..y7.
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int u = 0;
    for (; u + 8 <= width; u += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + u));
        __m128i* o = reinterpret_cast<__m128i*>(out + u * 3);
        if (_mm_testz_si128(raw, raw)) { // no depth: no point
            _mm_storeu_si128(o, _mm_setzero_si128());
            _mm_storeu_si128(o + 1, _mm_setzero_si128());
            _mm_storeu_si128(o + 2, _mm_setzero_si128());
            continue;
        }
        const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(ray + u * 2), even);
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(ray + u * 2 + 8), even);
        const __m256 rx = _mm256_permute2f128_ps(a, b, 0x20), ry = _mm256_permute2f128_ps(a, b, 0x31);
        const __m256 valid = _mm256_cmp_ps(rx, rx, _CMP_ORD_Q);
        const __m256 z = _mm256_and_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(raw)), valid);
        const __m128i X = words(_mm256_and_ps(_mm256_mul_ps(rx, z), valid));
        const __m128i Y = words(_mm256_and_ps(_mm256_mul_ps(ry, z), valid));
        const __m128i Z = words(z);
        _mm_storeu_si128(
            o, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(X, x0), _mm_shuffle_epi8(Y, y0)), _mm_shuffle_epi8(Z, z0)));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(X, x1), _mm_shuffle_epi8(Y, y1)),
                                             _mm_shuffle_epi8(Z, z1)));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(X, x2), _mm_shuffle_epi8(Y, y2)),
                                             _mm_shuffle_epi8(Z, z2)));
    }
    pointRow(d, ray, out, u, width);
}

// pointRow's points in metres.
void metresRow(const uint16_t* __restrict d, const float* __restrict ray, float* __restrict out, int from, int to)
{
    for (int u = from; u < to; ++u) {
        const bool valid = ray[u * 2] == ray[u * 2];
        const float z = valid ? static_cast<float>(d[u]) : 0.0f;
        out[u * 4] = static_cast<float>(toInt16(valid ? ray[u * 2] * z : 0.0f)) / 1000.0f;
        out[u * 4 + 1] = static_cast<float>(toInt16(valid ? ray[u * 2 + 1] * z : 0.0f)) / 1000.0f;
        out[u * 4 + 2] = static_cast<float>(toInt16(z)) / 1000.0f;
        out[u * 4 + 3] = 1.0f;
    }
}

// Millimetres rounded and clamped as in words(), as floats divided by 1000.
__attribute__((target("avx2"))) inline __m256 metres(__m256 value)
{
    const __m256 low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
    const __m256i i = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(value, low), high));
    return _mm256_div_ps(_mm256_cvtepi32_ps(i), _mm256_set1_ps(1000.0f));
}

__attribute__((target("avx2"))) inline void storePoints(bool aligned, float* at, __m256 value)
{
    if (aligned)
        _mm256_stream_ps(at, value);
    else
        _mm256_storeu_ps(at, value);
}

// metresRow eight pixels at a time. The cloud is read long after, by the upload: the rows
// are streamed past the caches when aligned.
__attribute__((target("avx2"))) void metresRowAvx2(const uint16_t* d, const float* ray, float* out, int width)
{
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 w = _mm256_set1_ps(1.0f);
    const __m256 empty = _mm256_setr_ps(0, 0, 0, 1, 0, 0, 0, 1);
    const bool aligned = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
    int u = 0;
    for (; u + 8 <= width; u += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + u));
        float* o = out + u * 4;
        if (_mm_testz_si128(raw, raw)) { // no depth: (0, 0, 0, 1)
            for (int k = 0; k < 4; ++k)
                storePoints(aligned, o + k * 8, empty);
            continue;
        }
        const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(ray + u * 2), even);
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(ray + u * 2 + 8), even);
        const __m256 rx = _mm256_permute2f128_ps(a, b, 0x20), ry = _mm256_permute2f128_ps(a, b, 0x31);
        const __m256 valid = _mm256_cmp_ps(rx, rx, _CMP_ORD_Q);
        const __m256 z = _mm256_and_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(raw)), valid);
        const __m256 X = metres(_mm256_and_ps(_mm256_mul_ps(rx, z), valid));
        const __m256 Y = metres(_mm256_and_ps(_mm256_mul_ps(ry, z), valid));
        const __m256 Z = metres(z);
        // Eight (x, y, z, 1) quadruples from the three lanes of coordinates.
        const __m256 xyLow = _mm256_unpacklo_ps(X, Y), xyHigh = _mm256_unpackhi_ps(X, Y);
        const __m256 zwLow = _mm256_unpacklo_ps(Z, w), zwHigh = _mm256_unpackhi_ps(Z, w);
        const __m256 p0 = _mm256_shuffle_ps(xyLow, zwLow, 0x44), p1 = _mm256_shuffle_ps(xyLow, zwLow, 0xEE);
        const __m256 p2 = _mm256_shuffle_ps(xyHigh, zwHigh, 0x44), p3 = _mm256_shuffle_ps(xyHigh, zwHigh, 0xEE);
        storePoints(aligned, o, _mm256_permute2f128_ps(p0, p1, 0x20));
        storePoints(aligned, o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
        storePoints(aligned, o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
        storePoints(aligned, o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
    }
    _mm_sfence();
    metresRow(d, ray, out, u, width);
}

} // namespace

bool Transformation::depthToPointCloudMetres(Image& depth, k4a_calibration_type_t camera, float* points,
                                             std::string* error)
{
    const k4a_camera_calibration_t& c = camera == K4A_CALIBRATION_TYPE_COLOR ? calibration_.color_camera_calibration
                                                                             : calibration_.depth_camera_calibration;
    const int w = c.resolution_width, h = c.resolution_height;
    if (w <= 0 || h <= 0) {
        *error = "the calibration has no image size for that camera";
        return false;
    }
    if (depth.format() != K4A_IMAGE_FORMAT_DEPTH16) {
        *error = "the depth image is not DEPTH16";
        return false;
    }
    if (!checkImage(depth, w, h, 2, "the depth image", error))
        return false;
    const float* table = rays(camera);
    const uint8_t* source = depth.buffer();
    if (!source || !points) {
        *error = "an image has no buffer";
        return false;
    }
    for (int v = 0; v < h; ++v) {
        const uint16_t* d = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(v) * depth.stride());
        float* out = points + static_cast<size_t>(v) * w * 4;
        const float* ray = &table[static_cast<size_t>(v) * w * 2];
        if (useVectorKernels)
            metresRowAvx2(d, ray, out, w);
        else
            metresRow(d, ray, out, 0, w);
    }
    return true;
}

bool Transformation::depthToPointCloud(Image& depth, k4a_calibration_type_t camera, Image& xyz, std::string* error)
{
    const k4a_camera_calibration_t& c = camera == K4A_CALIBRATION_TYPE_COLOR ? calibration_.color_camera_calibration
                                                                             : calibration_.depth_camera_calibration;
    const int w = c.resolution_width, h = c.resolution_height;
    if (w <= 0 || h <= 0) {
        *error = "the calibration has no image size for that camera";
        return false;
    }
    if (depth.format() != K4A_IMAGE_FORMAT_DEPTH16) {
        *error = "the depth image is not DEPTH16";
        return false;
    }
    if (!checkImage(depth, w, h, 2, "the depth image", error) || !checkImage(xyz, w, h, 6, "the point image", error))
        return false;
    const float* table = rays(camera);
    const uint8_t* source = depth.buffer();
    uint8_t* target = xyz.buffer();
    if (!source || !target) {
        *error = "an image has no buffer";
        return false;
    }
    const bool vector = useVectorKernels;
    for (int v = 0; v < h; ++v) {
        const uint16_t* d = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(v) * depth.stride());
        int16_t* out = reinterpret_cast<int16_t*>(target + static_cast<size_t>(v) * xyz.stride());
        const float* ray = &table[static_cast<size_t>(v) * w * 2];
        if (vector)
            pointRowAvx2(d, ray, out, w);
        else
            pointRow(d, ray, out, 0, w);
    }
    return true;
}

namespace {

// Per channel (p (256 - f) + q f) / 256 on packed BGRA, two channels per multiply.
inline uint32_t lerpBgra(uint32_t p, uint32_t q, uint32_t f)
{
    const uint32_t g = 256 - f;
    const uint32_t rb = (((p & 0x00FF00FFu) * g + (q & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
    const uint32_t ga = ((((p >> 8) & 0x00FF00FFu) * g + ((q >> 8) & 0x00FF00FFu) * f + 0x00800080u)) & 0xFF00FF00u;
    return rb | ga;
}

struct Projection {
    float r[9]; // depth-to-colour rotation, row by row
    float t0, t1, t2, fx, fy, cx, cy, k1, k2, k3, k4, k5, k6, p1, p2, radius2, maxU, maxV;
    float shift, inverseScale; // full-size pixel -> pixel of the (scaled) colour image
};

// A row's projection into the colour image, branch-free so that it vectorises; -1 marks
// pixels without depth, behind the camera, beyond the lens or outside the image. The depth
// rays (x, y pairs, NaN outside the lens) are turned into the colour camera's frame here
// rather than kept turned in a table of their own: the rotation costs less than the memory.
void projectRow(const Projection& p, const uint16_t* __restrict d, const float* __restrict ray, float* __restrict su,
                float* __restrict sv, int from, int to)
{
    // Locals, so that the stores cannot be taken to change them.
    const float r0 = p.r[0], r1 = p.r[1], r2_ = p.r[2], r3 = p.r[3], r4 = p.r[4], r5 = p.r[5], r6 = p.r[6], r7 = p.r[7],
                r8 = p.r[8];
    const float t0 = p.t0, t1 = p.t1, t2 = p.t2, fx = p.fx, fy = p.fy, cx = p.cx, cy = p.cy;
    const float k1 = p.k1, k2 = p.k2, k3 = p.k3, k4 = p.k4, k5 = p.k5, k6 = p.k6, p1 = p.p1, p2 = p.p2;
    const float radius2 = p.radius2, maxU = p.maxU, maxV = p.maxV, shift = p.shift, inverseScale = p.inverseScale;
    for (int u = from; u < to; ++u) {
        const float z = d[u];
        const float rx = ray[u * 2], ry = ray[u * 2 + 1];
        const float dx = r0 * rx + r1 * ry + r2_, dy = r3 * rx + r4 * ry + r5, dz = r6 * rx + r7 * ry + r8;
        const float X = dx * z + t0, Y = dy * z + t1, Z = dz * z + t2;
        const float inverse = 1.0f / Z;
        const float x = X * inverse, y = Y * inverse;
        const float r2 = x * x + y * y;
        const float dist = (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
        const float xd = x * dist + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        const float yd = y * dist + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
        const float pu = fx * xd + cx, pv = fy * yd + cy;
        // NaN rays (outside the depth lens) fail every comparison.
        const bool ok = (z > 0) & (Z > 0) & (r2 <= radius2) & (pu >= 0) & (pv >= 0) & (pu <= maxU) & (pv <= maxV);
        // Valid points lie at pu, pv >= 0, which the shift may take slightly below zero.
        const float qu = std::max((pu - shift) * inverseScale, 0.0f), qv = std::max((pv - shift) * inverseScale, 0.0f);
        su[u] = ok ? qu : -1.0f;
        sv[u] = ok ? qv : -1.0f;
    }
}

// projectRow eight pixels at a time, operation for operation (no contraction), so that both
// give the same bits; eight pixels without depth cost next to nothing.
__attribute__((target("avx2"))) void projectRowAvx2(const Projection& p, const uint16_t* d, const float* ray, float* su,
                                                    float* sv, int w)
{
    __m256 r[9];
    for (int i = 0; i < 9; ++i)
        r[i] = _mm256_set1_ps(p.r[i]);
    const __m256 t0 = _mm256_set1_ps(p.t0), t1 = _mm256_set1_ps(p.t1), t2 = _mm256_set1_ps(p.t2);
    const __m256 fx = _mm256_set1_ps(p.fx), fy = _mm256_set1_ps(p.fy), cx = _mm256_set1_ps(p.cx),
                 cy = _mm256_set1_ps(p.cy);
    const __m256 k1 = _mm256_set1_ps(p.k1), k2 = _mm256_set1_ps(p.k2), k3 = _mm256_set1_ps(p.k3);
    const __m256 k4 = _mm256_set1_ps(p.k4), k5 = _mm256_set1_ps(p.k5), k6 = _mm256_set1_ps(p.k6);
    const __m256 p1 = _mm256_set1_ps(p.p1), p2 = _mm256_set1_ps(p.p2);
    const __m256 twoP1 = _mm256_set1_ps(2 * p.p1), twoP2 = _mm256_set1_ps(2 * p.p2);
    const __m256 radius2 = _mm256_set1_ps(p.radius2), maxU = _mm256_set1_ps(p.maxU), maxV = _mm256_set1_ps(p.maxV);
    const __m256 shift = _mm256_set1_ps(p.shift), inverseScale = _mm256_set1_ps(p.inverseScale);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256 none = _mm256_set1_ps(-1.0f);
    int u = 0;
    for (; u + 8 <= w; u += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + u));
        if (_mm_testz_si128(raw, raw)) {
            _mm256_storeu_ps(su + u, none);
            _mm256_storeu_ps(sv + u, none);
            continue;
        }
        const __m256 z = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(raw));
        // Eight (x, y) pairs into x0..x7 and y0..y7.
        const __m256 lo = _mm256_loadu_ps(ray + u * 2), hi = _mm256_loadu_ps(ray + u * 2 + 8);
        const __m256 rx = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 ry = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 dx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r[0], rx), _mm256_mul_ps(r[1], ry)), r[2]);
        const __m256 dy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r[3], rx), _mm256_mul_ps(r[4], ry)), r[5]);
        const __m256 dz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r[6], rx), _mm256_mul_ps(r[7], ry)), r[8]);
        const __m256 X = _mm256_add_ps(_mm256_mul_ps(dx, z), t0);
        const __m256 Y = _mm256_add_ps(_mm256_mul_ps(dy, z), t1);
        const __m256 Z = _mm256_add_ps(_mm256_mul_ps(dz, z), t2);
        const __m256 inverse = _mm256_div_ps(one, Z);
        const __m256 x = _mm256_mul_ps(X, inverse), y = _mm256_mul_ps(Y, inverse);
        const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y));
        const __m256 a = _mm256_add_ps(
            one, _mm256_mul_ps(r2, _mm256_add_ps(k1, _mm256_mul_ps(r2, _mm256_add_ps(k2, _mm256_mul_ps(r2, k3))))));
        const __m256 b = _mm256_add_ps(
            one, _mm256_mul_ps(r2, _mm256_add_ps(k4, _mm256_mul_ps(r2, _mm256_add_ps(k5, _mm256_mul_ps(r2, k6))))));
        const __m256 dist = _mm256_div_ps(a, b);
        const __m256 xd =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, dist), _mm256_mul_ps(_mm256_mul_ps(twoP1, x), y)),
                          _mm256_mul_ps(p2, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, x), x))));
        const __m256 yd =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, dist),
                                        _mm256_mul_ps(p1, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, y), y)))),
                          _mm256_mul_ps(_mm256_mul_ps(twoP2, x), y));
        const __m256 pu = _mm256_add_ps(_mm256_mul_ps(fx, xd), cx), pv = _mm256_add_ps(_mm256_mul_ps(fy, yd), cy);
        __m256 ok = _mm256_and_ps(_mm256_cmp_ps(z, zero, _CMP_GT_OQ), _mm256_cmp_ps(Z, zero, _CMP_GT_OQ));
        ok = _mm256_and_ps(ok, _mm256_cmp_ps(r2, radius2, _CMP_LE_OQ));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(pu, zero, _CMP_GE_OQ), _mm256_cmp_ps(pv, zero, _CMP_GE_OQ)));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(pu, maxU, _CMP_LE_OQ), _mm256_cmp_ps(pv, maxV, _CMP_LE_OQ)));
        // max(0, q) keeps q where q is not below 0, as std::max(q, 0) does.
        const __m256 qu = _mm256_max_ps(zero, _mm256_mul_ps(_mm256_sub_ps(pu, shift), inverseScale));
        const __m256 qv = _mm256_max_ps(zero, _mm256_mul_ps(_mm256_sub_ps(pv, shift), inverseScale));
        _mm256_storeu_ps(su + u, _mm256_blendv_ps(none, qu, ok));
        _mm256_storeu_ps(sv + u, _mm256_blendv_ps(none, qv, ok));
    }
    projectRow(p, d, ray, su, sv, u, w);
}

struct Source {
    const uint8_t* bytes;
    size_t stride;
    int width, height;
};

void sampleRow(const Source& c, const float* __restrict su, const float* __restrict sv, uint32_t* __restrict o,
               int from, int to)
{
    constexpr int kAhead = 24; // the colour image is far larger than the caches: fetch ahead
    for (int u = from; u < to; ++u) {
        if (u + kAhead < to && su[u + kAhead] >= 0) {
            const uint8_t* ahead =
                c.bytes + static_cast<size_t>(sv[u + kAhead]) * c.stride + static_cast<size_t>(su[u + kAhead]) * 4;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + c.stride);
        }
        const float pu = su[u], pv = sv[u];
        if (pu < 0) {
            o[u] = 0;
            continue;
        }
        const int u0 = static_cast<int>(pu), v0 = static_cast<int>(pv);
        const uint32_t fu = static_cast<uint32_t>((pu - u0) * 256.0f), fv = static_cast<uint32_t>((pv - v0) * 256.0f);
        const int u1 = std::min(u0 + 1, c.width - 1), v1 = std::min(v0 + 1, c.height - 1);
        const uint8_t* row0 = c.bytes + v0 * c.stride;
        const uint8_t* row1 = c.bytes + v1 * c.stride;
        uint32_t a, b, cc, e;
        std::memcpy(&a, row0 + u0 * 4, 4);
        std::memcpy(&b, row0 + u1 * 4, 4);
        std::memcpy(&cc, row1 + u0 * 4, 4);
        std::memcpy(&e, row1 + u1 * 4, 4);
        o[u] = lerpBgra(lerpBgra(a, b, fu), lerpBgra(cc, e, fu), fv);
    }
}

// lerpBgra on eight pixels: the two 16-bit fields of each 32-bit product are the 16-bit
// lanes here, and no field exceeds 16 bits, so the results are the same bits.
__attribute__((target("avx2"))) inline __m256i lerpBgra8(__m256i p, __m256i q, __m256i f, __m256i g)
{
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF), half = _mm256_set1_epi16(0x80);
    const __m256i rb =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(p, mask), g),
                                                            _mm256_mullo_epi16(_mm256_and_si256(q, mask), f)),
                                           half),
                          8);
    const __m256i ga =
        _mm256_and_si256(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(p, 8), g),
                                                           _mm256_mullo_epi16(_mm256_srli_epi16(q, 8), f)),
                                          half),
                         _mm256_set1_epi16(static_cast<short>(0xFF00)));
    return _mm256_or_si256(rb, ga);
}

// Texels i and i + 1 of eight pixels' rows (texel indices in `at`), as two vectors; where
// `last` is set both are texel i + 1.
__attribute__((target("avx2"))) inline void pairs(const int* texels, __m256i at, __m256i valid, __m256i last,
                                                  __m256i* left, __m256i* right)
{
    const auto* base = reinterpret_cast<const long long*>(texels);
    const __m256i none = _mm256_setzero_si256();
    const __m256i low = _mm256_mask_i32gather_epi64(none, base, _mm256_castsi256_si128(at),
                                                    _mm256_cvtepi32_epi64(_mm256_castsi256_si128(valid)), 4);
    const __m256i high = _mm256_mask_i32gather_epi64(none, base, _mm256_extracti128_si256(at, 1),
                                                     _mm256_cvtepi32_epi64(_mm256_extracti128_si256(valid, 1)), 4);
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i l = _mm256_permutevar8x32_epi32(low, split), h = _mm256_permutevar8x32_epi32(high, split);
    *right = _mm256_permute2x128_si256(l, h, 0x31);
    *left = _mm256_blendv_epi8(_mm256_permute2x128_si256(l, h, 0x20), *right, last);
}

// nu, nv: the next row's coordinates (or null), whose texels are fetched meanwhile: a row
// later they are in the cache, which gathers alone do not bring about.
__attribute__((target("avx2"))) void sampleRowAvx2(const Source& c, const float* su, const float* sv, const float* nu,
                                                   const float* nv, uint32_t* o, int width)
{
    const int* texels = reinterpret_cast<const int*>(c.bytes);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(c.stride / 4));
    const __m256i lastPair = _mm256_set1_epi32(c.width - 2), lastV = _mm256_set1_epi32(c.height - 1);
    const __m256i one = _mm256_set1_epi32(1), full = _mm256_set1_epi32(256);
    const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(256.0f);
    int u = 0;
    for (; u + 8 <= width; u += 8) {
        if (nu)
            for (int a : {u, u + 4, u + 7})
                if (nu[a] >= 0) {
                    const uint8_t* ahead =
                        c.bytes + static_cast<size_t>(nv[a]) * c.stride + static_cast<size_t>(nu[a]) * 4;
                    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + c.stride), _MM_HINT_T0);
                }
        const __m256 pu = _mm256_loadu_ps(su + u), pv = _mm256_loadu_ps(sv + u);
        const __m256i valid = _mm256_castps_si256(_mm256_cmp_ps(pu, zero, _CMP_GE_OQ));
        if (_mm256_testz_si256(valid, valid)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + u), _mm256_setzero_si256());
            continue;
        }
        // Invalid lanes read texel 0 under the mask and come out as zero.
        const __m256 qu = _mm256_max_ps(pu, zero), qv = _mm256_max_ps(pv, zero);
        const __m256i u0 = _mm256_cvttps_epi32(qu), v0 = _mm256_cvttps_epi32(qv);
        const __m256i fu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(qu, _mm256_cvtepi32_ps(u0)), scale));
        const __m256i fv = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(qv, _mm256_cvtepi32_ps(v0)), scale));
        const __m256i v1 = _mm256_min_epi32(_mm256_add_epi32(v0, one), lastV);
        // A pixel's two texels of a row are neighbours: one 64-bit load each, from at most the
        // row's last pair. In the last column both are the last texel (u1 clamps to u0).
        const __m256i first = _mm256_min_epi32(u0, lastPair);
        const __m256i lastColumn = _mm256_cmpgt_epi32(u0, first);
        const __m256i row0 = _mm256_add_epi32(_mm256_mullo_epi32(v0, stride), first);
        const __m256i row1 = _mm256_add_epi32(_mm256_mullo_epi32(v1, stride), first);
        __m256i a, b, cc, e;
        pairs(texels, row0, valid, lastColumn, &a, &b);
        pairs(texels, row1, valid, lastColumn, &cc, &e);
        // Weights in both 16-bit halves of each lane.
        const __m256i fu2 = _mm256_or_si256(fu, _mm256_slli_epi32(fu, 16));
        const __m256i gu = _mm256_sub_epi32(full, fu);
        const __m256i gu2 = _mm256_or_si256(gu, _mm256_slli_epi32(gu, 16));
        const __m256i fv2 = _mm256_or_si256(fv, _mm256_slli_epi32(fv, 16));
        const __m256i gv = _mm256_sub_epi32(full, fv);
        const __m256i gv2 = _mm256_or_si256(gv, _mm256_slli_epi32(gv, 16));
        const __m256i top = lerpBgra8(a, b, fu2, gu2), bottom = lerpBgra8(cc, e, fu2, gu2);
        const __m256i result = _mm256_and_si256(lerpBgra8(top, bottom, fv2, gv2), valid);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + u), result);
    }
    sampleRow(c, su, sv, o, u, width);
}

// Occlusion seen from the colour camera, along one row of projected colour coordinates.
// The two lenses sit side by side along the depth image's rows, so a nearer surface that
// hides a farther one from the colour camera lies in the same row, on the side of the colour
// lens, and its points land beyond the hidden ones in the colour image: the row folds over.
// Scanning from that side, a point that lands more than `margin` (colour pixels) behind the
// farthest-reaching point so far is hidden. `towardsLower`: the colour lens lies towards
// lower columns (the scan starts at the row's last pixel otherwise).
// `reach` is where the scan starts; it returns where the scan ends.
float scanFold(float* __restrict su, float* __restrict sv, int width, bool towardsLower, float margin, float reach)
{
    if (towardsLower) {
        for (int u = 0; u < width; ++u) {
            if (su[u] < 0)
                continue;
            if (su[u] < reach - margin)
                su[u] = sv[u] = -1.0f;
            else
                reach = std::max(reach, su[u]);
        }
    } else {
        for (int u = width - 1; u >= 0; --u) {
            if (su[u] < 0)
                continue;
            if (su[u] > reach + margin)
                su[u] = sv[u] = -1.0f;
            else
                reach = std::min(reach, su[u]);
        }
    }
    return reach;
}

constexpr float kFarReach = 1e30f; // beyond every colour pixel

void hideOccluded(float* su, float* sv, int width, bool towardsLower, float margin)
{
    scanFold(su, sv, width, towardsLower, margin, towardsLower ? -kFarReach : kFarReach);
}

__attribute__((target("avx2"))) inline void hideLanes(float* su, float* sv, __m256 hidden)
{
    const __m256 none = _mm256_set1_ps(-1.0f);
    _mm256_storeu_ps(su, _mm256_blendv_ps(_mm256_loadu_ps(su), none, hidden));
    _mm256_storeu_ps(sv, _mm256_blendv_ps(_mm256_loadu_ps(sv), none, hidden));
}

// hideOccluded eight points at a time, without branches (the test meets noise on every row).
// With a margin of at least 0 a hidden point lands behind the reach, so taking it into the
// reach changes nothing: the reach before each point is the running extreme of the valid
// points before it in the scan, which a prefix scan across the lanes gives.
__attribute__((target("avx2"))) void hideOccludedAvx2(float* su, float* sv, int width, bool towardsLower, float margin)
{
    const int blocks = width / 8;
    const __m256 zero = _mm256_setzero_ps(), step = _mm256_set1_ps(margin);
    if (towardsLower) {
        // Lane i from lane i - k; the first k lanes take the start value.
        const __m256 low = _mm256_set1_ps(-kFarReach);
        const __m256i by1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), by2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
        const __m256i last = _mm256_set1_epi32(7);
        __m256 reach = low;
        int u = 0;
        for (; u < blocks * 8; u += 8) {
            const __m256 s = _mm256_loadu_ps(su + u);
            const __m256 valid = _mm256_cmp_ps(s, zero, _CMP_GE_OQ);
            const __m256 w = _mm256_blendv_ps(low, s, valid);
            __m256 p = _mm256_max_ps(w, _mm256_blend_ps(_mm256_permutevar8x32_ps(w, by1), low, 0x01));
            p = _mm256_max_ps(p, _mm256_blend_ps(_mm256_permutevar8x32_ps(p, by2), low, 0x03));
            p = _mm256_max_ps(p, _mm256_blend_ps(_mm256_permute2f128_ps(p, p, 0x08), low, 0x0F));
            // The reach before each lane: the lanes before it, and the blocks before this one.
            const __m256 before = _mm256_max_ps(reach, _mm256_blend_ps(_mm256_permutevar8x32_ps(p, by1), low, 0x01));
            hideLanes(su + u, sv + u, _mm256_and_ps(valid, _mm256_cmp_ps(s, _mm256_sub_ps(before, step), _CMP_LT_OQ)));
            reach = _mm256_max_ps(reach, _mm256_permutevar8x32_ps(p, last));
        }
        scanFold(su + u, sv + u, width - u, true, margin, _mm256_cvtss_f32(reach));
    } else {
        // Lane i from lane i + k; the last k lanes take the start value.
        const __m256 high = _mm256_set1_ps(kFarReach);
        const __m256i by1 = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7), by2 = _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 7, 7);
        const __m256i first = _mm256_setzero_si256();
        const int tail = blocks * 8;
        // The points past the last whole block come first in this scan.
        __m256 reach = _mm256_set1_ps(scanFold(su + tail, sv + tail, width - tail, false, margin, kFarReach));
        for (int u = tail - 8; u >= 0; u -= 8) {
            const __m256 s = _mm256_loadu_ps(su + u);
            const __m256 valid = _mm256_cmp_ps(s, zero, _CMP_GE_OQ);
            const __m256 w = _mm256_blendv_ps(high, s, valid);
            __m256 p = _mm256_min_ps(w, _mm256_blend_ps(_mm256_permutevar8x32_ps(w, by1), high, 0x80));
            p = _mm256_min_ps(p, _mm256_blend_ps(_mm256_permutevar8x32_ps(p, by2), high, 0xC0));
            p = _mm256_min_ps(p, _mm256_blend_ps(_mm256_permute2f128_ps(p, p, 0x81), high, 0xF0));
            const __m256 before = _mm256_min_ps(reach, _mm256_blend_ps(_mm256_permutevar8x32_ps(p, by1), high, 0x80));
            hideLanes(su + u, sv + u, _mm256_and_ps(valid, _mm256_cmp_ps(s, _mm256_add_ps(before, step), _CMP_GT_OQ)));
            reach = _mm256_min_ps(reach, _mm256_permutevar8x32_ps(p, first));
        }
    }
}

// The scale, in eighths, at which an image of this size shows the colour camera, each side
// rounded up as scaled JPEG decoding gives it (0: it does not).
int colorEighths(int width, int height, int fullWidth, int fullHeight)
{
    for (int m = 8; m >= 1; --m)
        if (width == (fullWidth * m + 7) / 8 && height == (fullHeight * m + 7) / 8)
            return m;
    return 0;
}

} // namespace

bool Transformation::colorToDepth(Image& depth, Image& color, Image& out, std::string* error, bool visibleOnly)
{
    return mapColor(depth, color, out, nullptr, error, visibleOnly);
}

bool Transformation::colorToDepthWithPoints(Image& depth, Image& color, Image& out, float* points, std::string* error,
                                            bool visibleOnly)
{
    if (!points) {
        *error = "no memory for the points";
        return false;
    }
    return mapColor(depth, color, out, points, error, visibleOnly);
}

bool Transformation::mapColor(Image& depth, Image& color, Image& out, float* points, std::string* error,
                              bool visibleOnly)
{
    const k4a_camera_calibration_t& dc = calibration_.depth_camera_calibration;
    const k4a_camera_calibration_t& cc = calibration_.color_camera_calibration;
    const int w = dc.resolution_width, h = dc.resolution_height;
    const int cw = cc.resolution_width, ch = cc.resolution_height;
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) {
        *error = "the calibration needs both the depth and the colour camera";
        return false;
    }
    if (depth.format() != K4A_IMAGE_FORMAT_DEPTH16) {
        *error = "the depth image is not DEPTH16";
        return false;
    }
    if (color.format() != K4A_IMAGE_FORMAT_COLOR_BGRA32 || out.format() != K4A_IMAGE_FORMAT_COLOR_BGRA32) {
        *error = "colour images must be BGRA32 (set the playback's colour conversion)";
        return false;
    }
    // A scaled colour image is checked at its own size; anything else against the full size.
    const int found = colorEighths(color.width(), color.height(), cw, ch);
    const int m = found ? found : 8;
    const int sw = (cw * m + 7) / 8, sh = (ch * m + 7) / 8;
    // Full-size pixels per pixel of the colour image.
    const float scale = 8.0f / static_cast<float>(m);
    if (!checkImage(depth, w, h, 2, "the depth image", error) ||
        !checkImage(color, sw, sh, 4, "the colour image", error) ||
        !checkImage(out, w, h, 4, "the target image", error))
        return false;
    const float* directions = rays(K4A_CALIBRATION_TYPE_DEPTH);
    const auto& e = calibration_.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
    const float* t = e.translation;
    const k4a_intrinsics_t& k = cc.intrinsics;
    const float radius = static_cast<float>(colorModel_.metricRadius());
    Projection p{{e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3], e.rotation[4], e.rotation[5],
                  e.rotation[6], e.rotation[7], e.rotation[8]},
                 t[0],
                 t[1],
                 t[2],
                 k.fx,
                 k.fy,
                 k.cx,
                 k.cy,
                 k.k1,
                 k.k2,
                 k.k3,
                 k.k4,
                 k.k5,
                 k.k6,
                 k.p1,
                 k.p2,
                 radius * radius,
                 static_cast<float>(cw - 1),
                 static_cast<float>(ch - 1),
                 0.5f * (scale - 1.0f),
                 static_cast<float>(m) / 8.0f};
    const uint8_t* depthBytes = depth.buffer();
    const uint8_t* colorBytes = color.buffer();
    uint8_t* target = out.buffer();
    if (!depthBytes || !colorBytes || !target) {
        *error = "an image has no buffer";
        return false;
    }
    const Source source{colorBytes, static_cast<size_t>(color.stride()), sw, sh};
    // Gathers address texels in 32-bit units of a 32-bit index.
    const bool vector = useVectorKernels;
    const bool gathers = vector && color.stride() % 4 == 0 && color.size() / 4 < (size_t(1) << 31) && sw >= 2;
    // Each row is projected a row ahead of its sampling (two scratch rows of u and v).
    scratch_.resize(static_cast<size_t>(w) * 4);
    float* rowNow = scratch_.data();
    float* rowNext = scratch_.data() + 2 * w;
    // Where the colour lens lies seen from the depth lens: its centre in the depth camera's
    // frame is -R^T t. A hidden point must land half a depth pixel (in colour pixels of the
    // image sampled) behind the nearer surface's reach, so noise on a surface hides nothing.
    const bool colorLensTowardsLower = -(e.rotation[0] * t[0] + e.rotation[3] * t[1] + e.rotation[6] * t[2]) < 0;
    const float foldMargin = 0.5f * k.fx / std::max(dc.intrinsics.fx, 1e-6f) / scale;
    auto project = [&](int v, float* su) {
        const uint16_t* d = reinterpret_cast<const uint16_t*>(depthBytes + static_cast<size_t>(v) * depth.stride());
        const float* ray = &directions[static_cast<size_t>(v) * w * 2];
        if (vector)
            projectRowAvx2(p, d, ray, su, su + w, w);
        else
            projectRow(p, d, ray, su, su + w, 0, w);
        if (points) {
            float* row = points + static_cast<size_t>(v) * w * 4;
            if (vector)
                metresRowAvx2(d, ray, row, w);
            else
                metresRow(d, ray, row, 0, w);
        }
        if (visibleOnly && vector && foldMargin >= 0)
            hideOccludedAvx2(su, su + w, w, colorLensTowardsLower, foldMargin);
        else if (visibleOnly)
            hideOccluded(su, su + w, w, colorLensTowardsLower, foldMargin);
    };
    project(0, rowNow);
    for (int v = 0; v < h; ++v) {
        const bool more = v + 1 < h;
        if (more)
            project(v + 1, rowNext);
        uint32_t* o = reinterpret_cast<uint32_t*>(target + static_cast<size_t>(v) * out.stride());
        if (gathers)
            sampleRowAvx2(source, rowNow, rowNow + w, more ? rowNext : nullptr, more ? rowNext + w : nullptr, o, w);
        else
            sampleRow(source, rowNow, rowNow + w, o, 0, w);
        std::swap(rowNow, rowNext);
    }
    return true;
}

} // namespace k4a
