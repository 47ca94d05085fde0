#include "platform/k4a/Transformation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/k4a/Image.h"

namespace k4a {

namespace {

int16_t toInt16(float value) {
  const float r = std::nearbyint(value);
  return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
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

const std::vector<float>& Transformation::depthRaysInColor() {
  if (!depthRaysInColor_.empty()) return depthRaysInColor_;
  const std::vector<float>& r = rays(K4A_CALIBRATION_TYPE_DEPTH);
  const float* R = calibration_.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR].rotation;
  const size_t n = r.size() / 2;
  depthRaysInColor_.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const float x = r[i * 2], y = r[i * 2 + 1];
    for (int row = 0; row < 3; ++row)
      depthRaysInColor_[i * 3 + row] = R[row * 3] * x + R[row * 3 + 1] * y + R[row * 3 + 2];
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
  const std::vector<float>& table = rays(camera);
  const uint8_t* source = depth.buffer();
  uint8_t* target = xyz.buffer();
  if (!source || !target) {
    *error = "an image has no buffer";
    return false;
  }
  for (int v = 0; v < h; ++v) {
    const auto* d = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(v) * depth.stride());
    auto* out = reinterpret_cast<int16_t*>(target + static_cast<size_t>(v) * xyz.stride());
    const float* ray = &table[static_cast<size_t>(v) * w * 2];
    for (int u = 0; u < w; ++u) {
      const float z = d[u];
      const float tx = ray[u * 2], ty = ray[u * 2 + 1];
      // NaN rays fail this comparison, so invalid pixels and missing depth both give zeros.
      if (z > 0 && tx == tx) {
        out[u * 3] = toInt16(tx * z);
        out[u * 3 + 1] = toInt16(ty * z);
        out[u * 3 + 2] = toInt16(z);
      } else {
        out[u * 3] = out[u * 3 + 1] = out[u * 3 + 2] = 0;
      }
    }
  }
  return true;
}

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
  const k4a_intrinsics_t& k = cc.intrinsics;
  const float fx = k.fx, fy = k.fy, cx = k.cx, cy = k.cy;
  const float k1 = k.k1, k2 = k.k2, k3 = k.k3, k4 = k.k4, k5 = k.k5, k6 = k.k6, p1 = k.p1, p2 = k.p2;
  const float radius = static_cast<float>(colorModel_.metricRadius());
  const float maxU = static_cast<float>(cw - 1), maxV = static_cast<float>(ch - 1);
  const uint8_t* depthBytes = depth.buffer();
  const uint8_t* colorBytes = color.buffer();
  uint8_t* target = out.buffer();
  if (!depthBytes || !colorBytes || !target) {
    *error = "an image has no buffer";
    return false;
  }
  const size_t colorStride = static_cast<size_t>(color.stride());
  for (int v = 0; v < h; ++v) {
    const auto* d = reinterpret_cast<const uint16_t*>(depthBytes + static_cast<size_t>(v) * depth.stride());
    uint8_t* o = target + static_cast<size_t>(v) * out.stride();
    const float* dir = &directions[static_cast<size_t>(v) * w * 3];
    for (int u = 0; u < w; ++u, o += 4) {
      std::memset(o, 0, 4);
      const float z = d[u];
      if (!(z > 0)) continue;
      const float X = dir[u * 3] * z + t[0], Y = dir[u * 3 + 1] * z + t[1], Z = dir[u * 3 + 2] * z + t[2];
      if (!(Z > 0)) continue;  // also NaN rays
      const float x = X / Z, y = Y / Z;
      const float r2 = x * x + y * y;
      if (r2 > radius * radius) continue;
      const float dist = (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
      const float xd = x * dist + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
      const float yd = y * dist + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
      const float cu = fx * xd + cx, cv = fy * yd + cy;
      if (!(cu >= 0 && cv >= 0 && cu <= maxU && cv <= maxV)) continue;
      const int u0 = static_cast<int>(cu), v0 = static_cast<int>(cv);
      const int u1 = std::min(u0 + 1, cw - 1), v1 = std::min(v0 + 1, ch - 1);
      const float au = cu - u0, av = cv - v0;
      const uint8_t* row0 = colorBytes + v0 * colorStride;
      const uint8_t* row1 = colorBytes + v1 * colorStride;
      const uint8_t* a = row0 + u0 * 4;
      const uint8_t* b = row0 + u1 * 4;
      const uint8_t* c = row1 + u0 * 4;
      const uint8_t* e = row1 + u1 * 4;
      const float wa = (1 - au) * (1 - av), wb = au * (1 - av), wc = (1 - au) * av, we = au * av;
      for (int ch4 = 0; ch4 < 4; ++ch4)
        o[ch4] = static_cast<uint8_t>(wa * a[ch4] + wb * b[ch4] + wc * c[ch4] + we * e[ch4] + 0.5f);
    }
  }
  return true;
}

}  // namespace k4a
