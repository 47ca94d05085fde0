// A transformation handle's object: per-pixel ray tables of a calibration, built once, and the
// two image transformations that run one pass per frame over the depth image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/k4a/CameraModel.h"
#include "platform/k4a/k4a_types.h"

namespace k4a {

class Image;

class Transformation {
public:
    // Builds the depth camera's tables that every frame needs, so that no frame pays for them.
    explicit Transformation(const k4a_calibration_t& calibration);

    const k4a_calibration_t& calibration() const { return calibration_; }

    // xyz: int16 x, y, z mm per pixel; (0, 0, 0) without depth or outside the lens area. The
    // depth image must be in the geometry of `camera`.
    bool depthToPointCloud(Image& depth, k4a_calibration_type_t camera, Image& xyz, std::string* error);
    // The same points in metres: (x, y, z, 1) floats per pixel, each coordinate the int16
    // millimetres of depthToPointCloud divided by 1000, written straight into `points`
    // (width x height x 4 floats). One pass, no millimetre image.
    bool depthToPointCloudMetres(Image& depth, k4a_calibration_type_t camera, float* points, std::string* error);
    // out: BGRA at the depth size, bilinear samples of color; (0, 0, 0, 0) without depth or
    // where the point falls outside the colour image. The colour image may also be the colour
    // camera's image at M/8 of its size, M from 1 to 7 (each side rounded up, as scaled JPEG
    // decoding gives it): its pixel i then stands for the full-size span from s i to s (i + 1),
    // s = 8 / M.
    // With visibleOnly, a depth pixel whose point the colour camera sees behind a nearer
    // surface gets (0, 0, 0, 0) too, rather than the colour of the surface that hides it.
    bool colorToDepth(Image& depth, Image& color, Image& out, std::string* error, bool visibleOnly = false);
    // colorToDepth and depthToPointCloudMetres of the depth camera in one sweep: each depth row
    // and its rays are read once for both, while they are in the cache, and the points stream
    // out while the colours are computed. The same bytes as the two calls.
    bool colorToDepthWithPoints(Image& depth, Image& color, Image& out, float* points, std::string* error,
                                bool visibleOnly = false);

    // Ray slopes (x/z, y/z) per pixel of a camera, row by row; NaN where invalid. *pixels: how
    // many pixels the table has.
    const float* rays(k4a_calibration_type_t camera, size_t* pixels = nullptr);
    // The same table, shared: it outlives the transformation as long as someone holds it.
    std::shared_ptr<const std::vector<float>> sharedRays(k4a_calibration_type_t camera);

    // Whether the vectorised kernels run on this processor; tests compare both paths.
    static bool vectorKernels();
    static void setVectorKernels(bool enabled);

private:
    void prepareDepthTables();
    // colorToDepth, and with `points` the depth camera's points in metres in the same sweep.
    bool mapColor(Image& depth, Image& color, Image& out, float* points, std::string* error, bool visibleOnly);

    k4a_calibration_t calibration_;
    CameraModel colorModel_;
    // Shared, so that a stream's per-pixel lookup table is this one rather than a copy.
    std::shared_ptr<std::vector<float>> rays_[2];
    std::vector<float> scratch_; // two rows of colour pixel coordinates (u, v): this one and the next
};

} // namespace k4a
