#include "platform/k4a/CameraModel.h"

#include "platform/k4a/Cpu.h"

#include <cmath>
#include <limits>
#include <vector>

namespace k4a {

CameraModel::CameraModel(const k4a_intrinsics_t& k)
    : fx_(k.fx),
      fy_(k.fy),
      cx_(k.cx),
      cy_(k.cy),
      k1_(k.k1),
      k2_(k.k2),
      k3_(k.k3),
      k4_(k.k4),
      k5_(k.k5),
      k6_(k.k6),
      p1_(k.p1),
      p2_(k.p2),
      metricRadius_(k.metric_radius > 0.0001f ? k.metric_radius : 1.7)
{
}

// Distorted normalised point and, when asked, d(xd, yd)/d(x, y) row by row.
void CameraModel::distort(double x, double y, double* xd, double* yd, double jacobian[4]) const
{
    const double r2 = x * x + y * y;
    const double a = 1 + r2 * (k1_ + r2 * (k2_ + r2 * k3_));
    const double b = 1 + r2 * (k4_ + r2 * (k5_ + r2 * k6_));
    const double d = a / b;
    *xd = x * d + 2 * p1_ * x * y + p2_ * (r2 + 2 * x * x);
    *yd = y * d + p1_ * (r2 + 2 * y * y) + 2 * p2_ * x * y;
    if (jacobian) {
        const double da = k1_ + r2 * (2 * k2_ + 3 * k3_ * r2);
        const double db = k4_ + r2 * (2 * k5_ + 3 * k6_ * r2);
        const double dd = (da * b - a * db) / (b * b); // d d / d r2
        jacobian[0] = d + 2 * x * x * dd + 2 * p1_ * y + 6 * p2_ * x;
        jacobian[1] = 2 * x * y * dd + 2 * p1_ * x + 2 * p2_ * y;
        jacobian[2] = jacobian[1];
        jacobian[3] = d + 2 * y * y * dd + 6 * p1_ * y + 2 * p2_ * x;
    }
}

bool CameraModel::normalizedToPixel(double x, double y, double* u, double* v) const
{
    if (!(x * x + y * y <= metricRadius_ * metricRadius_))
        return false;
    double xd, yd;
    distort(x, y, &xd, &yd, nullptr);
    *u = fx_ * xd + cx_;
    *v = fy_ * yd + cy_;
    return std::isfinite(*u) && std::isfinite(*v);
}

bool CameraModel::project(const double point[3], double* u, double* v) const
{
    if (!(point[2] > 0))
        return false;
    return normalizedToPixel(point[0] / point[2], point[1] / point[2], u, v);
}

bool CameraModel::unproject(double u, double v, double* x, double* y) const
{
    // A zero focal length fails in unprojectFrom before the start is used.
    return unprojectFrom(u, v, (u - cx_) / fx_, (v - cy_) / fy_, x, y);
}

bool CameraModel::unprojectFrom(double u, double v, double startX, double startY, double* x, double* y) const
{
    if (fx_ == 0 || fy_ == 0)
        return false;
    const double xt = (u - cx_) / fx_;
    const double yt = (v - cy_) / fy_;
    double px = startX, py = startY;
    constexpr int kMaxIterations = 20;
    constexpr double kTolerance = 1e-10; // normalised; far below 1e-5 mm at any depth of the sensor
    bool converged = false;
    for (int i = 0; i < kMaxIterations; ++i) {
        double xd, yd, j[4];
        distort(px, py, &xd, &yd, j);
        const double ex = xd - xt, ey = yd - yt;
        if (!std::isfinite(ex) || !std::isfinite(ey))
            return false;
        if (ex * ex + ey * ey < kTolerance * kTolerance) {
            converged = true;
            break;
        }
        const double det = j[0] * j[3] - j[1] * j[2];
        if (!(std::abs(det) > 1e-12))
            return false;
        px -= (j[3] * ex - j[1] * ey) / det;
        py -= (-j[2] * ex + j[0] * ey) / det;
        // Diverging far outside the lens: no point in going on.
        if (px * px + py * py > 100 * metricRadius_ * metricRadius_)
            return false;
    }
    if (!converged)
        return false;
    *x = px;
    *y = py;
    return px * px + py * py <= metricRadius_ * metricRadius_;
}

} // namespace k4a

namespace k4a {

namespace {

struct Lens {
    double fx, fy, cx, cy, k1, k2, k3, k4, k5, k6, p1, p2;
};

// One Newton step for pixel column xt (normalised) from the guess (px, py), then the test of
// the result against unproject's tolerance. The test is the residual's square times b^2
// against tolerance^2 times b^2 (b the radial denominator), which saves a division and fails
// for NaN. Branch-free, so that a row's loop vectorises; the arithmetic follows
// CameraModel::distort term by term.
inline __attribute__((always_inline)) bool newtonPixel(const Lens& l, double xt, double yt, double* __restrict x,
                                                       double* __restrict y, double tolerance2)
{
    double px = *x, py = *y;
    {
        const double r2 = px * px + py * py;
        const double a = 1 + r2 * (l.k1 + r2 * (l.k2 + r2 * l.k3));
        const double b = 1 + r2 * (l.k4 + r2 * (l.k5 + r2 * l.k6));
        // Divisions are the costly operations here: one reciprocal serves several quotients.
        const double ib = 1 / b;
        const double d = a * ib;
        const double xd = px * d + 2 * l.p1 * px * py + l.p2 * (r2 + 2 * px * px);
        const double yd = py * d + l.p1 * (r2 + 2 * py * py) + 2 * l.p2 * px * py;
        const double da = l.k1 + r2 * (2 * l.k2 + 3 * l.k3 * r2);
        const double db = l.k4 + r2 * (2 * l.k5 + 3 * l.k6 * r2);
        const double dd = (da * b - a * db) * (ib * ib);
        const double j0 = d + 2 * px * px * dd + 2 * l.p1 * py + 6 * l.p2 * px;
        const double j1 = 2 * px * py * dd + 2 * l.p1 * px + 2 * l.p2 * py;
        const double j3 = d + 2 * py * py * dd + 6 * l.p1 * py + 2 * l.p2 * px;
        const double ex = xd - xt, ey = yd - yt;
        const double inverseDet = 1 / (j0 * j3 - j1 * j1);
        px -= (j3 * ex - j1 * ey) * inverseDet;
        py -= (-j1 * ex + j0 * ey) * inverseDet;
    }
    const double r2 = px * px + py * py;
    const double a = 1 + r2 * (l.k1 + r2 * (l.k2 + r2 * l.k3));
    const double b = 1 + r2 * (l.k4 + r2 * (l.k5 + r2 * l.k6));
    const double ex = px * a + (2 * l.p1 * px * py + l.p2 * (r2 + 2 * px * px) - xt) * b;
    const double ey = py * a + (l.p1 * (r2 + 2 * py * py) + 2 * l.p2 * px * py - yt) * b;
    *x = px;
    *y = py;
    return ex * ex + ey * ey < tolerance2 * (b * b);
}

// Pixel u's ray, or NaN where it is not valid.
inline __attribute__((always_inline)) void writeRay(float* __restrict out, size_t u, double x, double y, bool valid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    out[u * 2] = valid ? static_cast<float>(x) : nan;
    out[u * 2 + 1] = valid ? static_cast<float>(y) : nan;
}

// A row from the rows above carried on by one row (x1, y1 the row above, x2, y2 the one above
// that): off by the curvature only, which one Newton step removes to far below the
// tolerance. Writes the row's solutions, its rays (NaN beyond the radius) and retry = 1
// where the step did not meet the tolerance.
inline __attribute__((always_inline)) void
newtonRowBody(const Lens& lens, int width, double v, const double* __restrict x1, const double* __restrict y1,
              const double* __restrict x2, const double* __restrict y2, double* __restrict x, double* __restrict y,
              float* __restrict out, double* __restrict retry, double tolerance2, double radius2)
{
    const Lens l = lens; // a copy: no store in the loop can change it
    const double yt = (v - l.cy) / l.fy;
    const double inverseFx = 1 / l.fx;
    for (int u = 0; u < width; ++u) {
        const double xt = (static_cast<double>(u) - l.cx) * inverseFx;
        double px = 2 * x1[u] - x2[u], py = 2 * y1[u] - y2[u];
        const bool converged = newtonPixel(l, xt, yt, &px, &py, tolerance2);
        const bool valid = converged & (px * px + py * py <= radius2);
        x[u] = px;
        y[u] = py;
        writeRay(out, u, px, py, valid);
        retry[u] = converged ? 0.0 : 1.0;
    }
}

} // namespace

// The same loop compiled for AVX2 and for the baseline; no contraction, so both give the same
// bits. (The file is compiled without trapping math: a conversion under a condition would
// otherwise keep the loop scalar.)
__attribute__((target("avx2"))) void newtonRowAvx2(const Lens& l, int width, double v, const double* x1,
                                                   const double* y1, const double* x2, const double* y2, double* x,
                                                   double* y, float* out, double* retry, double tolerance2,
                                                   double radius2)
{
    newtonRowBody(l, width, v, x1, y1, x2, y2, x, y, out, retry, tolerance2, radius2);
}

void newtonRow(const Lens& l, int width, double v, const double* x1, const double* y1, const double* x2,
               const double* y2, double* x, double* y, float* out, double* retry, double tolerance2, double radius2)
{
    if (Cpu::avx2())
        newtonRowAvx2(l, width, v, x1, y1, x2, y2, x, y, out, retry, tolerance2, radius2);
    else
        newtonRowBody(l, width, v, x1, y1, x2, y2, x, y, out, retry, tolerance2, radius2);
}

void CameraModel::unprojectGrid(int width, int height, float* xy) const
{
    if (width <= 0 || height <= 0)
        return;
    const size_t w = static_cast<size_t>(width);
    const Lens lens{fx_, fy_, cx_, cy_, k1_, k2_, k3_, k4_, k5_, k6_, p1_, p2_};
    // Solutions of this row and the two above, rotating; NaN where there is none.
    std::vector<double> rows(w * 6, NAN);
    std::vector<double> retry(w);
    constexpr double kTolerance = 1e-10; // unproject's
    const double tolerance2 = kTolerance * kTolerance;
    const double radius2 = metricRadius_ * metricRadius_;
    const bool lens2d = fx_ != 0 && fy_ != 0;
    // A pixel solved alone, as unproject does, but from where the step left it (when that
    // fails too, from unproject's own start); converged points guide the next pixels and rows,
    // even beyond the radius.
    auto alone = [&](size_t u, int v, double* x, double* y, float* out) {
        double px = NAN, py = NAN;
        const bool near = std::isfinite(x[u]) && std::isfinite(y[u]);
        bool valid = near && unprojectFrom(static_cast<double>(u), v, x[u], y[u], &px, &py);
        // A point that converged beyond the radius keeps its answer; only one that did not
        // converge starts again.
        if (!valid && std::isnan(px))
            valid = unproject(static_cast<double>(u), v, &px, &py);
        x[u] = px;
        y[u] = py;
        writeRay(out, u, px, py, valid);
    };
    for (int v = 0; v < height; ++v) {
        double* x = &rows[(v % 3) * 2 * w];
        double* y = x + w;
        float* out = xy + static_cast<size_t>(v) * w * 2;
        if (v < 2 || !lens2d) {
            // No two rows above: each pixel starts from the two to its left, the first two alone.
            const double yt = lens2d ? (v - cy_) / fy_ : 0;
            for (size_t u = 0; u < w; ++u) {
                double px = u >= 2 ? 2 * x[u - 1] - x[u - 2] : NAN, py = u >= 2 ? 2 * y[u - 1] - y[u - 2] : NAN;
                const double xt = lens2d ? (static_cast<double>(u) - cx_) / fx_ : 0;
                const bool converged = lens2d && newtonPixel(lens, xt, yt, &px, &py, tolerance2);
                x[u] = px;
                y[u] = py;
                if (converged)
                    writeRay(out, u, px, py, px * px + py * py <= radius2);
                else
                    alone(u, v, x, y, out);
            }
            continue;
        }
        const double* x1 = &rows[((v + 2) % 3) * 2 * w]; // row v - 1
        const double* x2 = &rows[((v + 1) % 3) * 2 * w]; // row v - 2
        newtonRow(lens, width, v, x1, x1 + w, x2, x2 + w, x, y, out, retry.data(), tolerance2, radius2);
        // The step fails for NaN, so pixels without a guess are solved alone.
        for (size_t u = 0; u < w; ++u)
            if (retry[u])
                alone(u, v, x, y, out);
    }
}

} // namespace k4a
