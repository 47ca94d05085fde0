#pragma once

#include "source/OrganizedPointCloud.h"

#include <atomic>
#include <cstdint>

// Which cameras the renderers draw and whether each is drawn in its own hue. A set's slot
// stands for its camera. Set on the main thread, read by the processing thread as it hands
// each set over.
class CameraSelection {
public:
    static constexpr int maxCameras = 32;

    std::atomic<uint32_t> hidden{0};
    std::atomic<bool> tint{false};

    bool isHidden(int camera) const;
    void setHidden(int camera, bool hide);

    // The set a renderer gets: a hidden camera's slot empty (so neither drawn nor exported),
    // and with `tint` each cloud a copy marked to be drawn in its camera's hue (its arrays
    // shared: the renderers' shaders tint, no pixel is copied).
    PointCloudSet apply(const PointCloudSet& clouds) const;

    // The set with the hidden cameras' slots empty, colours as they are: what an export takes.
    PointCloudSet withoutHidden(const PointCloudSet& clouds) const;

    // Camera t's hue, red, green, blue in 0..1: seven evenly spaced hues.
    static void hue(int camera, float rgb[3]);
};
