#include "platform/k4a/CameraModel.h"

#include <cmath>

namespace k4a {

CameraModel::CameraModel(const k4a_intrinsics_t& k)
    : fx_(k.fx), fy_(k.fy), cx_(k.cx), cy_(k.cy), k1_(k.k1), k2_(k.k2), k3_(k.k3), k4_(k.k4), k5_(k.k5),
      k6_(k.k6), p1_(k.p1), p2_(k.p2), metricRadius_(k.metric_radius > 0.0001f ? k.metric_radius : 1.7) {}

// Distorted normalised point and, when asked, d(xd, yd)/d(x, y) row by row.
void CameraModel::distort(double x, double y, double* xd, double* yd, double jacobian[4]) const {
  const double r2 = x * x + y * y;
  const double a = 1 + r2 * (k1_ + r2 * (k2_ + r2 * k3_));
  const double b = 1 + r2 * (k4_ + r2 * (k5_ + r2 * k6_));
  const double d = a / b;
  *xd = x * d + 2 * p1_ * x * y + p2_ * (r2 + 2 * x * x);
  *yd = y * d + p1_ * (r2 + 2 * y * y) + 2 * p2_ * x * y;
  if (jacobian) {
    const double da = k1_ + r2 * (2 * k2_ + 3 * k3_ * r2);
    const double db = k4_ + r2 * (2 * k5_ + 3 * k6_ * r2);
    const double dd = (da * b - a * db) / (b * b);  // d d / d r2
    jacobian[0] = d + 2 * x * x * dd + 2 * p1_ * y + 6 * p2_ * x;
    jacobian[1] = 2 * x * y * dd + 2 * p1_ * x + 2 * p2_ * y;
    jacobian[2] = jacobian[1];
    jacobian[3] = d + 2 * y * y * dd + 6 * p1_ * y + 2 * p2_ * x;
  }
}

bool CameraModel::normalizedToPixel(double x, double y, double* u, double* v) const {
  if (!(x * x + y * y <= metricRadius_ * metricRadius_)) return false;
  double xd, yd;
  distort(x, y, &xd, &yd, nullptr);
  *u = fx_ * xd + cx_;
  *v = fy_ * yd + cy_;
  return std::isfinite(*u) && std::isfinite(*v);
}

bool CameraModel::project(const double point[3], double* u, double* v) const {
  if (!(point[2] > 0)) return false;
  return normalizedToPixel(point[0] / point[2], point[1] / point[2], u, v);
}

bool CameraModel::unproject(double u, double v, double* x, double* y) const {
  if (fx_ == 0 || fy_ == 0) return false;
  const double xt = (u - cx_) / fx_;
  const double yt = (v - cy_) / fy_;
  double px = xt, py = yt;
  constexpr int kMaxIterations = 20;
  constexpr double kTolerance = 1e-10;  // normalised; far below 1e-5 mm at any depth of the sensor
  bool converged = false;
  for (int i = 0; i < kMaxIterations; ++i) {
    double xd, yd, j[4];
    distort(px, py, &xd, &yd, j);
    const double ex = xd - xt, ey = yd - yt;
    if (!std::isfinite(ex) || !std::isfinite(ey)) return false;
    if (ex * ex + ey * ey < kTolerance * kTolerance) {
      converged = true;
      break;
    }
    const double det = j[0] * j[3] - j[1] * j[2];
    if (!(std::abs(det) > 1e-12)) return false;
    px -= (j[3] * ex - j[1] * ey) / det;
    py -= (-j[2] * ex + j[0] * ey) / det;
    // Diverging far outside the lens: no point in going on.
    if (px * px + py * py > 100 * metricRadius_ * metricRadius_) return false;
  }
  if (!converged) return false;
  *x = px;
  *y = py;
  return px * px + py * py <= metricRadius_ * metricRadius_;
}

}  // namespace k4a
