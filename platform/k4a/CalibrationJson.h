// The calibration JSON that recordings carry as attachment (CalibrationInformation.Cameras[]),
// and its conversion to a mode's calibration: normalised Brown-Conrady parameters scaled to the
// mode's base size, cropped, and shifted by half a pixel (integer coordinates = pixel centres).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/k4a/k4a_types.h"

namespace k4a {

// One camera as the JSON holds it.
struct CalibrationCamera {
    // cx, cy, fx, fy (normalised by the sensor size), k1..k6, codx, cody, p2, p1.
    float parameters[14] = {};
    float metricRadius = 0;                          // <= 0.0001: not estimated
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // depth camera -> this camera, row-major
    float translation[3] = {};                       // metres
    int sensorWidth = 0, sensorHeight = 0;
};

struct CalibrationData {
    CalibrationCamera depth; // CALIBRATION_CameraLocationD0
    CalibrationCamera color; // CALIBRATION_CameraLocationPV0
    std::string serialId;    // Metadata.SerialId, may be empty
};

class CalibrationJson {
public:
    // Parses the JSON and gives the calibration for these modes; nullopt and *error on failure.
    static std::optional<k4a_calibration_t> parse(std::string_view text, k4a_depth_mode_t depthMode,
                                                  k4a_color_resolution_t colorResolution, std::string* error);
    static std::optional<CalibrationData> parseData(std::string_view text, std::string* error);

    static k4a_calibration_t toCalibration(const CalibrationData& data, k4a_depth_mode_t depthMode,
                                           k4a_color_resolution_t colorResolution);
    // The inverse of toCalibration (sensor sizes 1024 x 1024 and 4096 x 3072); the colour camera's
    // Rt comes from extrinsics[DEPTH][COLOR], the depth camera's is the identity.
    static CalibrationData fromCalibration(const k4a_calibration_t& calibration, const std::string& serialId = {});

    // The layout of a device's calibration.json (pretty-printed, fields the reader ignores included).
    static std::string serialize(const CalibrationData& data);
    static std::string serialize(const k4a_calibration_t& calibration, const std::string& serialId = {});
};

} // namespace k4a
