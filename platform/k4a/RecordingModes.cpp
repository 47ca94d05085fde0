/*
 * Answers questions about camera modes from constant tables searched from the top: geometry and
 * name lookups go by enum value, parsing goes by exact, case-sensitive text, and the size lookups
 * compare image width and height. An unknown enum value yields a zero geometry or UNKNOWN, while
 * text or a size without a match yields an empty optional or false. Parsing uses the same
 * spellings that the name functions return, so a written name reads back as the same mode. There
 * is no changing state, so calls need no order.
 */
#include "platform/k4a/RecordingModes.h"

#include <cmath>
#include <cstdlib>

namespace k4a {

namespace {

struct DepthModeRow {
    k4a_depth_mode_t mode;
    const char* name;
    ModeGeometry geometry;
};

// Row order matters: 1024 by 1024 fits both WFOV_UNBINNED and PASSIVE_IR, and a size lookup
// returns the first. The NFOV images are cut from the middle of the base width, (1024 - 640) / 2 =
// 192, but their vertical offset is not the centred one.
const DepthModeRow kDepthModes[] = {
    {K4A_DEPTH_MODE_OFF, "OFF", {}},
    {K4A_DEPTH_MODE_NFOV_2X2BINNED, "NFOV_2X2BINNED", {320, 288, 512, 512, 96, 90}},
    {K4A_DEPTH_MODE_NFOV_UNBINNED, "NFOV_UNBINNED", {640, 576, 1024, 1024, 192, 180}},
    {K4A_DEPTH_MODE_WFOV_2X2BINNED, "WFOV_2X2BINNED", {512, 512, 512, 512, 0, 0}},
    {K4A_DEPTH_MODE_WFOV_UNBINNED, "WFOV_UNBINNED", {1024, 1024, 1024, 1024, 0, 0}},
    {K4A_DEPTH_MODE_PASSIVE_IR, "PASSIVE_IR", {1024, 1024, 1024, 1024, 0, 0}},
};

struct ColorResolutionRow {
    k4a_color_resolution_t resolution;
    const char* name;
    ModeGeometry geometry;
};

// The 16:9 modes are cut from a 4:3 base of the same width, centred vertically: for 720P, (960 -
// 720) / 2 = 120. The 4:3 modes fill their base and have no offset.
const ColorResolutionRow kColorResolutions[] = {
    {K4A_COLOR_RESOLUTION_OFF, "OFF", {}},
    {K4A_COLOR_RESOLUTION_720P, "720P", {1280, 720, 1280, 960, 0, 120}},
    {K4A_COLOR_RESOLUTION_1080P, "1080P", {1920, 1080, 1920, 1440, 0, 180}},
    {K4A_COLOR_RESOLUTION_1440P, "1440P", {2560, 1440, 2560, 1920, 0, 240}},
    {K4A_COLOR_RESOLUTION_1536P, "1536P", {2048, 1536, 2048, 1536, 0, 0}},
    {K4A_COLOR_RESOLUTION_2160P, "2160P", {3840, 2160, 3840, 2880, 0, 360}},
    {K4A_COLOR_RESOLUTION_3072P, "3072P", {4096, 3072, 4096, 3072, 0, 0}},
};

struct ColorFormatRow {
    k4a_image_format_t format;
    const char* name;
};

const ColorFormatRow kColorFormats[] = {
    {K4A_IMAGE_FORMAT_COLOR_MJPG, "MJPG"},
    {K4A_IMAGE_FORMAT_COLOR_NV12, "NV12"},
    {K4A_IMAGE_FORMAT_COLOR_YUY2, "YUY2"},
    {K4A_IMAGE_FORMAT_COLOR_BGRA32, "BGRA"},
};

} // namespace

// OFF and unknown modes both give width 0, which RecordingWriter::open() tests to refuse a track
// without a mode.
ModeGeometry RecordingModes::depthGeometry(k4a_depth_mode_t mode)
{
    for (const auto& row : kDepthModes)
        if (row.mode == mode)
            return row.geometry;
    return {};
}

ModeGeometry RecordingModes::colorGeometry(k4a_color_resolution_t resolution)
{
    for (const auto& row : kColorResolutions)
        if (row.resolution == resolution)
            return row.geometry;
    return {};
}

const char* RecordingModes::depthModeName(k4a_depth_mode_t mode)
{
    for (const auto& row : kDepthModes)
        if (row.mode == mode)
            return row.name;
    return "UNKNOWN";
}

const char* RecordingModes::colorResolutionName(k4a_color_resolution_t resolution)
{
    for (const auto& row : kColorResolutions)
        if (row.resolution == resolution)
            return row.name;
    return "UNKNOWN";
}

const char* RecordingModes::colorFormatName(k4a_image_format_t format)
{
    for (const auto& row : kColorFormats)
        if (row.format == format)
            return row.name;
    return "UNKNOWN";
}

const char* RecordingModes::syncModeName(k4a_wired_sync_mode_t mode)
{
    switch (mode) {
    case K4A_WIRED_SYNC_MODE_STANDALONE:
        return "STANDALONE";
    case K4A_WIRED_SYNC_MODE_MASTER:
        return "MASTER";
    case K4A_WIRED_SYNC_MODE_SUBORDINATE:
        return "SUBORDINATE";
    }
    return "UNKNOWN";
}

std::optional<k4a_depth_mode_t> RecordingModes::parseDepthMode(std::string_view name)
{
    for (const auto& row : kDepthModes)
        if (name == row.name)
            return row.mode;
    return std::nullopt;
}

// The text is split at the first underscore, so MJPG_720P gives MJPG and 720P. OFF leaves *format
// as it was, and MJPG_OFF is refused. The format is stored before the resolution is checked, so
// use the outputs only when the result is true.
bool RecordingModes::parseColorMode(std::string_view text, k4a_image_format_t* format,
                                    k4a_color_resolution_t* resolution)
{
    if (text == "OFF") {
        *resolution = K4A_COLOR_RESOLUTION_OFF;
        return true;
    }
    const size_t underscore = text.find('_');
    if (underscore == std::string_view::npos)
        return false;
    const std::string_view formatName = text.substr(0, underscore);
    const std::string_view resolutionName = text.substr(underscore + 1);
    bool formatFound = false;
    for (const auto& row : kColorFormats)
        if (formatName == row.name) {
            *format = row.format;
            formatFound = true;
        }
    if (!formatFound)
        return false;
    for (const auto& row : kColorResolutions)
        if (resolutionName == row.name && row.resolution != K4A_COLOR_RESOLUTION_OFF) {
            *resolution = row.resolution;
            return true;
        }
    return false;
}

std::optional<k4a_wired_sync_mode_t> RecordingModes::parseSyncMode(std::string_view name)
{
    // Compares against syncModeName(), so each spelling is kept in one place.
    for (auto mode : {K4A_WIRED_SYNC_MODE_STANDALONE, K4A_WIRED_SYNC_MODE_MASTER, K4A_WIRED_SYNC_MODE_SUBORDINATE})
        if (name == syncModeName(mode))
            return mode;
    return std::nullopt;
}

std::optional<k4a_depth_mode_t> RecordingModes::depthModeForSize(int width, int height)
{
    // OFF has a 0 by 0 geometry and would otherwise match an empty size.
    for (const auto& row : kDepthModes)
        if (row.mode != K4A_DEPTH_MODE_OFF && row.geometry.width == width && row.geometry.height == height)
            return row.mode;
    return std::nullopt;
}

std::optional<k4a_color_resolution_t> RecordingModes::colorResolutionForSize(int width, int height)
{
    for (const auto& row : kColorResolutions)
        if (row.resolution != K4A_COLOR_RESOLUTION_OFF && row.geometry.width == width && row.geometry.height == height)
            return row.resolution;
    return std::nullopt;
}

int RecordingModes::fpsValue(k4a_fps_t fps)
{
    switch (fps) {
    case K4A_FRAMES_PER_SECOND_5:
        return 5;
    case K4A_FRAMES_PER_SECOND_15:
        return 15;
    case K4A_FRAMES_PER_SECOND_30:
        return 30;
    }
    // Values outside the enum count as 30, so the result is never 0 and callers can divide by it.
    return 30;
}

k4a_fps_t RecordingModes::fpsForPeriodUsec(double periodUsec)
{
    k4a_fps_t best = K4A_FRAMES_PER_SECOND_30;
    double bestError = 1e300;
    for (auto fps : {K4A_FRAMES_PER_SECOND_5, K4A_FRAMES_PER_SECOND_15, K4A_FRAMES_PER_SECOND_30}) {
        // For 33333 the errors are about 166667 at 5, 33334 at 15 and under 1 at 30, so 30 wins.
        const double error = std::abs(periodUsec - 1e6 / fpsValue(fps));
        if (error < bestError) {
            bestError = error;
            best = fps;
        }
    }
    return best;
}

} // namespace k4a
