// The Brown-Conrady lens model (rational radial part, tangential p1/p2) of one camera mode.
// Camera frame: +x right, +y down, +z forward. Normalised coordinates are X/Z, Y/Z.
#pragma once

#include "platform/k4a/k4a_types.h"

namespace k4a {

class CameraModel {
public:
    explicit CameraModel(const k4a_intrinsics_t& intrinsics);

    // Pixel of a normalised undistorted point; false when it lies beyond the metric radius.
    bool normalizedToPixel(double x, double y, double* u, double* v) const;
    // Pixel of a 3D point; false when behind the camera or beyond the metric radius.
    bool project(const double point[3], double* u, double* v) const;
    // Normalised undistorted point of a pixel (Gauss-Newton on the distortion); false when the
    // iteration does not converge or the point lies beyond the metric radius.
    bool unproject(double u, double v, double* x, double* y) const;
    // unproject with the iteration starting from (startX, startY) instead of the pixel's
    // undistorted position.
    bool unprojectFrom(double u, double v, double startX, double startY, double* x, double* y) const;
    // unproject for every pixel of a width x height image, row by row: (x, y) per pixel, NaN
    // where unproject fails. Each pixel starts from the two above it (in the first two rows,
    // the two to its left), so that one Newton step meets the tolerance; a pixel that does not
    // is solved alone, as unproject does.
    void unprojectGrid(int width, int height, float* xy) const;

    // The radius bound in effect (the calibration's, or 1.7 where it was not estimated).
    double metricRadius() const { return metricRadius_; }

private:
    void distort(double x, double y, double* xd, double* yd, double jacobian[4]) const;

    double fx_, fy_, cx_, cy_;
    double k1_, k2_, k3_, k4_, k5_, k6_, p1_, p2_;
    double metricRadius_;
};

} // namespace k4a
