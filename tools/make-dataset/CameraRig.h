#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/k4a/k4a.h"
#include "tools/make-dataset/CameraSetup.h"

// Seven cameras of the maker's kind standing around the origin (radius about 2.2 m, heights
// 1.0 to 1.8 m, aimed near (0, 1, 0)), each with its own calibration: intrinsics close to a real
// device's, the depth camera tilted about 6 degrees against the colour camera about 32 mm
// beside it. Camera 0 is the wired-sync master, the others subordinates 160 us apart; all share
// one device time base but start their files at different offsets. A few files miss colour
// images as real ones do: camera 1 its first, camera 4 its first two, and one file (camera 2,
// or the last when fewer) one in the middle.
class CameraRig {
public:
    static constexpr int maxCameras = 7;
    static constexpr uint32_t delayStepUsec = 160;
    static constexpr int fps = 30;

    static std::optional<CameraRig> create(int cameras, int frames, k4a_color_resolution_t resolution, uint64_t seed,
                                           std::string* error);

    const std::vector<CameraSetup>& cameras() const { return cameras_; }
    // Device time of scene time 0: the master's first depth image.
    uint64_t sceneStartUsec() const { return sceneStartUsec_; }
    // Time of frame n after frame 0 (30 fps, rounded to microseconds).
    static uint64_t frameOffsetUsec(int frame);

private:
    CameraRig() = default;

    std::vector<CameraSetup> cameras_;
    uint64_t sceneStartUsec_ = 0;
};
