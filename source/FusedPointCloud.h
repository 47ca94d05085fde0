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
    // frame) are skipped.
    explicit FusedPointCloud(PointCloudSet set, std::optional<Box> clip = std::nullopt);

    size_t size() const { return total; }
    // Points per camera index, one entry per slot of the set.
    const std::vector<size_t>& pointsPerCamera() const { return perCamera; }

    // The points, camera by camera in grid order.
    const FusedPoint* points() const { return all.get(); }

    // A PLY file (binary little-endian, or ASCII) with float x, y, z, uchar red, green, blue
    // and uchar camera per vertex, written under a temporary name and then renamed. False
    // with `error` naming the file and the reason.
    bool writePly(const std::string& path, bool ascii, std::string& error) const;

private:
    // Writes the cloud's valid points to `out` (when given); returns how many there are.
    size_t fuse(const OrganizedPointCloud& cloud, uint8_t camera, FusedPoint* out) const;

    std::optional<Box> clip;
    std::unique_ptr<FusedPoint[]> all;
    std::vector<size_t> perCamera;
    size_t total = 0;
};
