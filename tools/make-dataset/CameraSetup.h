#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gl/Vec3.h"
#include "platform/k4a/k4a.h"
#include "tools/make-dataset/CameraFrame.h"

// Everything that is fixed about one camera of the rig before a frame is rendered.
struct CameraSetup {
    int index = 0;
    std::string fileName; // output_master.mkv, output_sub_1.mkv, ...
    std::string serial;
    k4a_wired_sync_mode_t syncMode = K4A_WIRED_SYNC_MODE_MASTER;
    uint32_t subordinateDelayUsec = 0;
    uint64_t startOffsetUsec = 0; // device time at file time 0

    std::string calibrationJson;   // the attachment, as a device writes it
    k4a_calibration_t calibration; // the same, read back for the recording's modes
    // Row by row: colour camera (metres) -> world, rounded to 7 decimals as the configuration
    // file carries it; readers take each value as a float.
    std::array<double, 16> trafo;
    CameraFrame colorFrame;  // colour camera -> world
    CameraFrame depthFrame;  // depth camera -> world (trafo times depth-to-colour)
    Vec3 colorGain{1, 1, 1}; // exposure and white balance, on display values

    // Device times of each frame's depth (and IR) image and colour image, microseconds.
    std::vector<uint64_t> depthTimestampsUsec;
    std::vector<uint64_t> colorTimestampsUsec;
    std::vector<bool> hasColor; // per frame: false where the capture holds depth and IR only

    // The first capture's time (the earlier of its images).
    uint64_t firstTimestampUsec() const;
};
