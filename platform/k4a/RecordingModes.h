// Names, image sizes and sensor crops of the camera modes, as the recorder's tags and the
// calibration need them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/k4a/k4a_types.h"

namespace k4a {

// How a mode's image sits on the calibration's sensor grid: scaled to base size, then cropped.
struct ModeGeometry {
    int width = 0, height = 0;         // image
    int baseWidth = 0, baseHeight = 0; // sensor scaled to this
    int cropX = 0, cropY = 0;          // offset of the image in the base grid
};

class RecordingModes {
public:
    static ModeGeometry depthGeometry(k4a_depth_mode_t mode);
    static ModeGeometry colorGeometry(k4a_color_resolution_t resolution);

    static const char* depthModeName(k4a_depth_mode_t mode);
    static const char* colorResolutionName(k4a_color_resolution_t resolution);
    static const char* colorFormatName(k4a_image_format_t format); // MJPG, NV12, YUY2, BGRA
    static const char* syncModeName(k4a_wired_sync_mode_t mode);

    static std::optional<k4a_depth_mode_t> parseDepthMode(std::string_view name);
    // "MJPG_720P" style, or "OFF"
    static bool parseColorMode(std::string_view text, k4a_image_format_t* format, k4a_color_resolution_t* resolution);
    static std::optional<k4a_wired_sync_mode_t> parseSyncMode(std::string_view name);

    // The mode whose image has this size (the first match; PASSIVE_IR shares WFOV's size).
    static std::optional<k4a_depth_mode_t> depthModeForSize(int width, int height);
    static std::optional<k4a_color_resolution_t> colorResolutionForSize(int width, int height);

    static int fpsValue(k4a_fps_t fps);
    // The nearest of 5, 15, 30 for a frame period.
    static k4a_fps_t fpsForPeriodUsec(double periodUsec);
};

} // namespace k4a
