// A transformation handle's object: per-pixel ray tables of a calibration, built once, and the
// two image transformations that run one pass per frame over the depth image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/k4a/CameraModel.h"
#include "platform/k4a/k4a.h"

namespace k4a {

class Image;

class Transformation {
 public:
  explicit Transformation(const k4a_calibration_t& calibration);

  const k4a_calibration_t& calibration() const { return calibration_; }

  // xyz: int16 x, y, z mm per pixel; (0, 0, 0) without depth or outside the lens area. The
  // depth image must be in the geometry of `camera`.
  bool depthToPointCloud(Image& depth, k4a_calibration_type_t camera, Image& xyz, std::string* error);
  // out: BGRA at the depth size, bilinear samples of color; (0, 0, 0, 0) without depth or
  // where the point falls outside the colour image.
  bool colorToDepth(Image& depth, Image& color, Image& out, std::string* error);

  // Ray slopes (x/z, y/z) per pixel of a camera, row by row; NaN where invalid.
  const std::vector<float>& rays(k4a_calibration_type_t camera);

 private:
  const std::vector<float>& depthRaysInColor();
  const std::vector<float>& pointRays(k4a_calibration_type_t camera);

  k4a_calibration_t calibration_;
  CameraModel colorModel_;
  std::vector<float> rays_[2];
  std::vector<float> pointRays_[2];      // (x, y, 1) per pixel, (0, 0, 0) where invalid
  std::vector<float> depthRaysInColor_;  // R * (x, y, 1) per depth pixel as 3 planes; NaN where invalid
  std::vector<float> scratch_;           // one row of colour pixel coordinates
};

}  // namespace k4a
