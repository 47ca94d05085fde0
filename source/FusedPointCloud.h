#pragma once

#include "source/OrganizedPointCloud.h"

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One PLY vertex: world position in metres, colour, and the camera that saw it.
struct FusedPoint {
    float x, y, z;
    uint8_t red, green, blue, camera;
};

// The valid points of a set of clouds in one world frame: each cloud's points placed by its
// model matrix (as the renderers place them), points without depth or colour left out, and
// optionally only those inside a world box.
class FusedPointCloud {
public:
    struct Box {
        std::array<float, 3> min, max;
    };

    // A cloud's camera is its slot in the set; empty slots (cameras not shown, or without a
    // frame) are skipped. The cameras are fused on up to `threads` threads. `room`, the
    // storage a previous cloud gave back with takeRoom(), is reused: one that fuses set after
    // set keeps its tens of megabytes mapped instead of faulting them in afresh every time.
    explicit FusedPointCloud(PointCloudSet set, std::optional<Box> clip = std::nullopt, size_t threads = 1,
                             std::vector<FusedPoint> room = {});

    size_t size() const { return total; }
    // Points per camera index, one entry per slot of the set.
    const std::vector<size_t>& pointsPerCamera() const { return perCamera; }

    // The points, camera by camera in grid order.
    const FusedPoint* points() const { return all.data(); }

    // The storage, for the next cloud; this one is then empty.
    std::vector<FusedPoint> takeRoom();

    // A PLY file (binary little-endian, or ASCII) with float x, y, z, uchar red, green, blue
    // and uchar camera per vertex, written under a temporary name and then renamed. False
    // with `error` naming the file and the reason.
    bool writePly(const std::string& path, bool ascii, std::string& error) const;

private:
    std::optional<Box> clip;
    // At least `total` points; past them, room for the next set.
    std::vector<FusedPoint> all;
    std::vector<size_t> perCamera;
    size_t total = 0;
};
