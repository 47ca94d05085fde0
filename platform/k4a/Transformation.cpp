#include "platform/k4a/Transformation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/k4a/Image.h"

namespace k4a {

namespace {

// Round to nearest without a library call or a branch, so that the loops vectorise: adding
// and taking away 1.5 * 2^23 leaves the nearest integer for |value| < 2^22.
inline int16_t toInt16(float value) {
  constexpr float kMagic = 12582912.0f;
  const float c = std::min(std::max(value, -32768.0f), 32767.0f);
  return static_cast<int16_t>(static_cast<int>((c + kMagic) - kMagic));
}

bool checkImage(Image& image, int width, int height, int bytesPerPixel, const char* what, std::string* error) {
  if (image.width() != width || image.height() != height) {
    *error = std::string(what) + " is " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
             ", the calibration needs " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  if (image.stride() < width * bytesPerPixel ||
      image.size() < static_cast<size_t>(image.stride()) * (height - 1) + static_cast<size_t>(width) * bytesPerPixel) {
    *error = std::string(what) + " has a row stride of " + std::to_string(image.stride()) + " bytes, too small";
    return false;
  }
  return true;
}

}  // namespace

Transformation::Transformation(const k4a_calibration_t& calibration)
    : calibration_(calibration), colorModel_(calibration.color_camera_calibration.intrinsics) {}

const std::vector<float>& Transformation::rays(k4a_calibration_type_t camera) {
  std::vector<float>& table = rays_[camera == K4A_CALIBRATION_TYPE_COLOR ? 1 : 0];
  if (!table.empty()) return table;
  const k4a_camera_calibration_t& c =
      camera == K4A_CALIBRATION_TYPE_COLOR ? calibration_.color_camera_calibration : calibration_.depth_camera_calibration;
  const CameraModel model(c.intrinsics);
  const int w = std::max(0, c.resolution_width), h = std::max(0, c.resolution_height);
  table.resize(static_cast<size_t>(w) * h * 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      double x, y;
      float* out = &table[(static_cast<size_t>(v) * w + u) * 2];
      if (model.unproject(u, v, &x, &y)) {
        out[0] = static_cast<float>(x);
        out[1] = static_cast<float>(y);
      } else {
        out[0] = out[1] = nan;
      }
    }
  return table;
}

const std::vector<float>& Transformation::pointRays(k4a_calibration_type_t camera) {
  std::vector<float>& table = pointRays_[camera == K4A_CALIBRATION_TYPE_COLOR ? 1 : 0];
  if (!table.empty()) return table;
  const std::vector<float>& r = rays(camera);
  const size_t n = r.size() / 2;
  table.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const bool valid = r[i * 2] == r[i * 2];
    table[i * 3] = valid ? r[i * 2] : 0;
    table[i * 3 + 1] = valid ? r[i * 2 + 1] : 0;
    table[i * 3 + 2] = valid ? 1 : 0;
  }
  return table;
}

const std::vector<float>& Transformation::depthRaysInColor() {
  if (!depthRaysInColor_.empty()) return depthRaysInColor_;
  const std::vector<float>& r = rays(K4A_CALIBRATION_TYPE_DEPTH);
  const float* R = calibration_.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR].rotation;
  const size_t n = r.size() / 2;
  // Three planes (x, y, z of all pixels), so that a row's projection vectorises.
  depthRaysInColor_.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const float x = r[i * 2], y = r[i * 2 + 1];
    for (int row = 0; row < 3; ++row)
      depthRaysInColor_[row * n + i] = R[row * 3] * x + R[row * 3 + 1] * y + R[row * 3 + 2];
  }
  return depthRaysInColor_;
}

bool Transformation::depthToPointCloud(Image& depth, k4a_calibration_type_t camera, Image& xyz, std::string* error) {
  const k4a_camera_calibration_t& c =
      camera == K4A_CALIBRATION_TYPE_COLOR ? calibration_.color_camera_calibration : calibration_.depth_camera_calibration;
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
  const std::vector<float>& table = pointRays(camera);
  const uint8_t* source = depth.buffer();
  uint8_t* target = xyz.buffer();
  if (!source || !target) {
    *error = "an image has no buffer";
    return false;
  }
  for (int v = 0; v < h; ++v) {
    const uint16_t* __restrict d = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(v) * depth.stride());
    int16_t* __restrict out = reinterpret_cast<int16_t*>(target + static_cast<size_t>(v) * xyz.stride());
    const float* __restrict ray = &table[static_cast<size_t>(v) * w * 3];
    // Branch-free: invalid rays are (0, 0, 0), so they give zeros like missing depth.
    for (int u = 0; u < w; ++u) {
      const float z = d[u] * ray[u * 3 + 2];
      out[u * 3] = toInt16(ray[u * 3] * z);
      out[u * 3 + 1] = toInt16(ray[u * 3 + 1] * z);
      out[u * 3 + 2] = toInt16(z);
    }
  }
  return true;
}

namespace {

// Per channel (p (256 - f) + q f) / 256 on packed BGRA, two channels per multiply.
inline uint32_t lerpBgra(uint32_t p, uint32_t q, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t rb = (((p & 0x00FF00FFu) * g + (q & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
  const uint32_t ga = ((((p >> 8) & 0x00FF00FFu) * g + ((q >> 8) & 0x00FF00FFu) * f + 0x00800080u)) & 0xFF00FF00u;
  return rb | ga;
}

}  // namespace

bool Transformation::colorToDepth(Image& depth, Image& color, Image& out, std::string* error) {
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
  if (!checkImage(depth, w, h, 2, "the depth image", error) || !checkImage(color, cw, ch, 4, "the colour image", error) ||
      !checkImage(out, w, h, 4, "the target image", error))
    return false;
  const std::vector<float>& directions = depthRaysInColor();
  const float* t = calibration_.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR].translation;
  const float t0 = t[0], t1 = t[1], t2 = t[2];
  const k4a_intrinsics_t& k = cc.intrinsics;
  const float fx = k.fx, fy = k.fy, cx = k.cx, cy = k.cy;
  const float k1 = k.k1, k2 = k.k2, k3 = k.k3, k4 = k.k4, k5 = k.k5, k6 = k.k6, p1 = k.p1, p2 = k.p2;
  const float radius = static_cast<float>(colorModel_.metricRadius());
  const float radius2 = radius * radius;
  const float maxU = static_cast<float>(cw - 1), maxV = static_cast<float>(ch - 1);
  const uint8_t* depthBytes = depth.buffer();
  const uint8_t* colorBytes = color.buffer();
  uint8_t* target = out.buffer();
  if (!depthBytes || !colorBytes || !target) {
    *error = "an image has no buffer";
    return false;
  }
  const size_t colorStride = static_cast<size_t>(color.stride());
  scratch_.resize(static_cast<size_t>(w) * 3);
  float* __restrict su = scratch_.data();
  float* __restrict sv = scratch_.data() + w;
  float* __restrict sz = scratch_.data() + 2 * w;
  for (int v = 0; v < h; ++v) {
    const uint16_t* __restrict d = reinterpret_cast<const uint16_t*>(depthBytes + static_cast<size_t>(v) * depth.stride());
    const size_t plane = static_cast<size_t>(w) * h;
    const float* __restrict dx = &directions[static_cast<size_t>(v) * w];
    const float* __restrict dy = dx + plane;
    const float* __restrict dz = dy + plane;
    // Projection of the row into the colour image, branch-free so that it vectorises;
    // -1 marks pixels without depth, behind the camera, beyond the lens or outside the image.
    for (int u = 0; u < w; ++u) sz[u] = d[u];
    for (int u = 0; u < w; ++u) {
      const float z = sz[u];
      const float X = dx[u] * z + t0, Y = dy[u] * z + t1, Z = dz[u] * z + t2;
      const float inverse = 1.0f / Z;
      const float x = X * inverse, y = Y * inverse;
      const float r2 = x * x + y * y;
      const float dist = (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
      const float xd = x * dist + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
      const float yd = y * dist + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
      const float pu = fx * xd + cx, pv = fy * yd + cy;
      // NaN rays (outside the depth lens) fail every comparison.
      const bool ok = (z > 0) & (Z > 0) & (r2 <= radius2) & (pu >= 0) & (pv >= 0) & (pu <= maxU) & (pv <= maxV);
      su[u] = ok ? pu : -1.0f;
      sv[u] = ok ? pv : -1.0f;
    }
    uint32_t* __restrict o = reinterpret_cast<uint32_t*>(target + static_cast<size_t>(v) * out.stride());
    constexpr int kAhead = 24;  // the colour image is far larger than the caches: fetch ahead
    for (int u = 0; u < w; ++u) {
      if (u + kAhead < w && su[u + kAhead] >= 0) {
        const uint8_t* ahead = colorBytes + static_cast<size_t>(sv[u + kAhead]) * colorStride +
                               static_cast<size_t>(su[u + kAhead]) * 4;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + colorStride);
      }
      const float pu = su[u], pv = sv[u];
      if (pu < 0) {
        o[u] = 0;
        continue;
      }
      const int u0 = static_cast<int>(pu), v0 = static_cast<int>(pv);
      const uint32_t fu = static_cast<uint32_t>((pu - u0) * 256.0f), fv = static_cast<uint32_t>((pv - v0) * 256.0f);
      const int u1 = std::min(u0 + 1, cw - 1), v1 = std::min(v0 + 1, ch - 1);
      const uint8_t* row0 = colorBytes + v0 * colorStride;
      const uint8_t* row1 = colorBytes + v1 * colorStride;
      uint32_t a, b, c, e;
      std::memcpy(&a, row0 + u0 * 4, 4);
      std::memcpy(&b, row0 + u1 * 4, 4);
      std::memcpy(&c, row1 + u0 * 4, 4);
      std::memcpy(&e, row1 + u1 * 4, 4);
      o[u] = lerpBgra(lerpBgra(a, b, fu), lerpBgra(c, e, fu), fv);
    }
  }
  return true;
}

}  // namespace k4a
