/*
 * Converts a depth and colour camera calibration between JSON text, a CalibrationData that mirrors
 * the JSON, and the k4a_calibration_t for one pair of modes. Reading runs parseData() and then
 * toCalibration(); writing runs fromCalibration() and then serialize(). The JSON side does not
 * depend on the mode: centres and focal lengths are fractions of a base grid and translations are
 * metres, where the k4a side has pixels of the mode's cropped image and millimetres. Malformed
 * JSON ends in nullopt and an error text.
 */
#include "platform/k4a/CalibrationJson.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/k4a/RecordingModes.h"

namespace k4a {

namespace {

using nlohmann::json;

constexpr const char* kDepthLocation = "CALIBRATION_CameraLocationD0";
constexpr const char* kColorLocation = "CALIBRATION_CameraLocationPV0";

// The array must have exactly count numbers. The limit is needed beside isfinite because 1e39 is a
// finite double but overflows a float. Elements before a bad one are already written when this
// returns false.
bool readFloats(const json& array, float* out, size_t count)
{
    if (!array.is_array() || array.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!array[i].is_number())
            return false;
        const double value = array[i].get<double>();
        if (!std::isfinite(value) || std::fabs(value) > 3.4e38)
            return false; // also finite as a float
        out[i] = static_cast<float>(value);
    }
    return true;
}

// A member that should be text; anything else (a number where a name belongs) reads as
// missing instead of throwing out of the parser.
std::string textMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fills out while it checks, so after a failure it holds a mix of read and earlier values;
// parseData() then drops the whole result. error must not be null, which parseData() ensures.
bool readCamera(const json& camera, CalibrationCamera* out, std::string* error)
{
    const std::string location = textMember(camera, "Location");
    auto fail = [&](const std::string& what) {
        *error = "camera " + location + ": " + what;
        return false;
    };
    // contains() has to come before each [] here: on a const json object, [] with a missing key is
    // undefined behaviour, not an exception.
    if (!camera.contains("Intrinsics") || !camera["Intrinsics"].is_object())
        return fail("no Intrinsics");
    const json& intrinsics = camera["Intrinsics"];
    const std::string model = textMember(intrinsics, "ModelType");
    if (model != "CALIBRATION_LensDistortionModelBrownConrady")
        return fail("lens model " + (model.empty() ? std::string("missing") : model) + " is not Brown-Conrady");
    if (!intrinsics.contains("ModelParameters") || !readFloats(intrinsics["ModelParameters"], out->parameters, 14))
        return fail("ModelParameters is not 14 finite numbers");
    if (!camera.contains("Rt") || !camera["Rt"].is_object())
        return fail("no Rt");
    const json& rt = camera["Rt"];
    if (!rt.contains("Rotation") || !readFloats(rt["Rotation"], out->rotation, 9))
        return fail("Rt.Rotation is not 9 finite numbers");
    if (!rt.contains("Translation") || !readFloats(rt["Translation"], out->translation, 3))
        return fail("Rt.Translation is not 3 finite numbers");
    // MetricRadius is optional: without it out keeps the value it came with. A radius that is
    // present but not a number, or is beyond 1e6, fails the camera.
    if (camera.contains("MetricRadius")) {
        if (!camera["MetricRadius"].is_number() || !std::isfinite(camera["MetricRadius"].get<double>()) ||
            std::fabs(camera["MetricRadius"].get<double>()) > 1e6)
            return fail("MetricRadius is not a finite number");
        out->metricRadius = static_cast<float>(camera["MetricRadius"].get<double>());
    }
    // Only JSON integers pass: 1024.0 is refused.
    if (!camera.contains("SensorWidth") || !camera["SensorWidth"].is_number_integer() ||
        !camera.contains("SensorHeight") || !camera["SensorHeight"].is_number_integer())
        return fail("no SensorWidth/SensorHeight");
    // Read as 64 bits so that the range test sees the value before it is narrowed to int.
    const int64_t width = camera["SensorWidth"].get<int64_t>();
    const int64_t height = camera["SensorHeight"].get<int64_t>();
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return fail("sensor size out of range");
    out->sensorWidth = static_cast<int>(width);
    out->sensorHeight = static_cast<int>(height);
    return true;
}

// Scales the fractions in p[0] to p[3] to pixels of the mode's image. Cropping moves the centre
// but not the focal length, and the half pixel moves the origin from the corner of the first pixel
// to its middle. With p[0] = 0.5, a base width of 1024 and a crop of 192, cx is 512 - 192 - 0.5 =
// 319.5, the middle of a 640-pixel row.
k4a_intrinsics_t modeIntrinsics(const CalibrationCamera& camera, const ModeGeometry& g)
{
    const float* p = camera.parameters;
    // A camera whose mode is off keeps the sensor's own grid.
    const double baseWidth = g.width > 0 ? g.baseWidth : camera.sensorWidth;
    const double baseHeight = g.width > 0 ? g.baseHeight : camera.sensorHeight;
    k4a_intrinsics_t k{};
    k.cx = static_cast<float>(p[0] * baseWidth - g.cropX - 0.5);
    k.cy = static_cast<float>(p[1] * baseHeight - g.cropY - 0.5);
    k.fx = static_cast<float>(p[2] * baseWidth);
    k.fy = static_cast<float>(p[3] * baseHeight);
    k.k1 = p[4];
    k.k2 = p[5];
    k.k3 = p[6];
    k.k4 = p[7];
    k.k5 = p[8];
    k.k6 = p[9];
    k.codx = p[10];
    k.cody = p[11];
    // The parameter list holds p2 before p1; invertModeIntrinsics() writes them back in the same
    // order.
    k.p2 = p[12];
    k.p1 = p[13];
    k.metric_radius = camera.metricRadius;
    return k;
}

// Undoes modeIntrinsics(), to float precision, when given the same geometry: cx = 319.5 with a
// crop of 192 and a base width of 1024 gives (319.5 + 192 + 0.5) / 1024 = 0.5. The sensor size is
// stored as given and serves as the grid only when the mode is off. Any change to one of the two
// functions needs its mirror in the other.
void invertModeIntrinsics(const k4a_intrinsics_t& k, const ModeGeometry& g, int sensorWidth, int sensorHeight,
                          CalibrationCamera* out)
{
    const double baseWidth = g.width > 0 ? g.baseWidth : sensorWidth;
    const double baseHeight = g.width > 0 ? g.baseHeight : sensorHeight;
    float* p = out->parameters;
    p[0] = static_cast<float>((k.cx + g.cropX + 0.5) / baseWidth);
    p[1] = static_cast<float>((k.cy + g.cropY + 0.5) / baseHeight);
    p[2] = static_cast<float>(k.fx / baseWidth);
    p[3] = static_cast<float>(k.fy / baseHeight);
    p[4] = k.k1;
    p[5] = k.k2;
    p[6] = k.k3;
    p[7] = k.k4;
    p[8] = k.k5;
    p[9] = k.k6;
    p[10] = k.codx;
    p[11] = k.cody;
    p[12] = k.p2;
    p[13] = k.p1;
    out->metricRadius = k.metric_radius;
    out->sensorWidth = sensorWidth;
    out->sensorHeight = sensorHeight;
}

// Camera's Rt (depth -> camera, metres) as millimetre extrinsics.
k4a_extrinsics_t toExtrinsics(const CalibrationCamera& camera)
{
    k4a_extrinsics_t e{};
    for (int i = 0; i < 9; ++i)
        e.rotation[i] = camera.rotation[i];
    // 0.032 m becomes 32 mm. The product is taken in double and rounded to float once.
    for (int i = 0; i < 3; ++i)
        e.translation[i] = static_cast<float>(camera.translation[i] * 1000.0);
    return e;
}

// b after inverse(a): maps a's frame to b's frame when a and b both map the depth frame.
k4a_extrinsics_t relative(const k4a_extrinsics_t& a, const k4a_extrinsics_t& b)
{
    // x_a = Ra d + ta  =>  d = Ra^T (x_a - ta);  x_b = Rb Ra^T x_a + tb - Rb Ra^T ta
    double m[9];
    // m = Rb Ra^T. Row c of a's row-major rotation is column c of its transpose, hence the index c
    // * 3 + k on a. The transpose stands in for the inverse, which holds only for true rotations.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += double(b.rotation[r * 3 + k]) * a.rotation[c * 3 + k];
            m[r * 3 + c] = sum;
        }
    k4a_extrinsics_t e{};
    for (int r = 0; r < 3; ++r) {
        // With both rotations the identity, ta.x = 10 and tb.x = -32, t.x is -32 - 10 = -42: the
        // depth origin, at 10 in a's frame, lands at -32 in b's.
        double t = b.translation[r];
        for (int k = 0; k < 3; ++k)
            t -= m[r * 3 + k] * a.translation[k];
        e.translation[r] = static_cast<float>(t);
        for (int c = 0; c < 3; ++c)
            e.rotation[r * 3 + c] = static_cast<float>(m[r * 3 + c]);
    }
    return e;
}

// Writes the members readCamera() asks for, under the same names and in the same units.
// ModelParameterCount, Purpose, Shutter and ThermalAdjustmentParams are written too, but
// readCamera() does not look at them.
json cameraJson(const CalibrationCamera& camera, bool isDepth)
{
    json intrinsics;
    intrinsics["ModelParameterCount"] = 14;
    json parameters = json::array();
    // A float widens to double exactly, and the JSON library prints enough digits to read the same
    // double back, so finite values survive writing and reading unchanged.
    for (float p : camera.parameters)
        parameters.push_back(static_cast<double>(p));
    intrinsics["ModelParameters"] = parameters;
    intrinsics["ModelType"] = "CALIBRATION_LensDistortionModelBrownConrady";
    json rotation = json::array(), translation = json::array();
    for (float r : camera.rotation)
        rotation.push_back(static_cast<double>(r));
    for (float t : camera.translation)
        translation.push_back(static_cast<double>(t));
    json out;
    out["Intrinsics"] = intrinsics;
    out["Location"] = isDepth ? kDepthLocation : kColorLocation;
    out["Purpose"] = isDepth ? "CALIBRATION_CameraPurposeDepth" : "CALIBRATION_CameraPurposePhotoVideo";
    out["MetricRadius"] = static_cast<double>(camera.metricRadius);
    out["Rt"] = {{"Rotation", rotation}, {"Translation", translation}};
    out["SensorHeight"] = camera.sensorHeight;
    out["SensorWidth"] = camera.sensorWidth;
    out["Shutter"] = "CALIBRATION_ShutterTypeUndefined";
    out["ThermalAdjustmentParams"] = {{"Params", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}};
    return out;
}

} // namespace

// Needs one camera at each of the two known locations and takes the rest leniently. The caller may
// pass a null error: messages then go to a local string, so the code below can write to it
// unconditionally.
std::optional<CalibrationData> CalibrationJson::parseData(std::string_view text, std::string* error)
{
    std::string scratch;
    if (!error)
        error = &scratch;
    // The last argument turns off parse exceptions; a syntax error comes back as a discarded value
    // instead.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) {
        *error = "calibration is not valid JSON";
        return std::nullopt;
    }
    if (!root.is_object() || !root.contains("CalibrationInformation") || !root["CalibrationInformation"].is_object()) {
        *error = "calibration JSON has no CalibrationInformation";
        return std::nullopt;
    }
    const json& info = root["CalibrationInformation"];
    if (!info.contains("Cameras") || !info["Cameras"].is_array()) {
        *error = "calibration JSON has no Cameras";
        return std::nullopt;
    }
    CalibrationData data;
    bool haveDepth = false, haveColor = false;
    // The first camera at each location counts. Later ones at the same location, other locations
    // and entries that are not objects are skipped without being checked, so errors in them do not
    // fail the calibration.
    for (const json& camera : info["Cameras"]) {
        if (!camera.is_object())
            continue;
        const std::string location = textMember(camera, "Location");
        if (location == kDepthLocation && !haveDepth) {
            if (!readCamera(camera, &data.depth, error))
                return std::nullopt;
            haveDepth = true;
        } else if (location == kColorLocation && !haveColor) {
            if (!readCamera(camera, &data.color, error))
                return std::nullopt;
            haveColor = true;
        }
    }
    // When both cameras are missing, the message names the depth camera.
    if (!haveDepth || !haveColor) {
        *error = std::string("calibration JSON has no ") + (haveDepth ? kColorLocation : kDepthLocation) + " camera";
        return std::nullopt;
    }
    // The serial number is optional; when it is missing or not text, no error is raised.
    if (info.contains("Metadata") && info["Metadata"].is_object())
        data.serialId = textMember(info["Metadata"], "SerialId");
    return data;
}

std::optional<k4a_calibration_t> CalibrationJson::parse(std::string_view text, k4a_depth_mode_t depthMode,
                                                        k4a_color_resolution_t colorResolution, std::string* error)
{
    auto data = parseData(text, error);
    if (!data)
        return std::nullopt;
    return toCalibration(*data, depthMode, colorResolution);
}

// Does no checks of its own and cannot report failure. A mode that is off has width 0 in its
// geometry, and modeIntrinsics() then falls back on the sensor size.
k4a_calibration_t CalibrationJson::toCalibration(const CalibrationData& data, k4a_depth_mode_t depthMode,
                                                 k4a_color_resolution_t colorResolution)
{
    k4a_calibration_t c{};
    c.depth_mode = depthMode;
    c.color_resolution = colorResolution;
    const ModeGeometry depthGeometry = RecordingModes::depthGeometry(depthMode);
    const ModeGeometry colorGeometry = RecordingModes::colorGeometry(colorResolution);
    c.depth_camera_calibration.intrinsics = modeIntrinsics(data.depth, depthGeometry);
    c.depth_camera_calibration.resolution_width = depthGeometry.width;
    c.depth_camera_calibration.resolution_height = depthGeometry.height;
    c.depth_camera_calibration.extrinsics = toExtrinsics(data.depth);
    c.color_camera_calibration.intrinsics = modeIntrinsics(data.color, colorGeometry);
    c.color_camera_calibration.resolution_width = colorGeometry.width;
    c.color_camera_calibration.resolution_height = colorGeometry.height;
    c.color_camera_calibration.extrinsics = toExtrinsics(data.color);
    // Index 0 is depth and 1 is colour, matching the K4A_CALIBRATION_TYPE values that
    // fromCalibration() indexes with. Only these four pairs are filled; the entries for the motion
    // sensors stay zero from c{}.
    const k4a_extrinsics_t* toCamera[2] = {&c.depth_camera_calibration.extrinsics,
                                           &c.color_camera_calibration.extrinsics};
    for (int source = 0; source < 2; ++source)
        for (int target = 0; target < 2; ++target)
            c.extrinsics[source][target] = relative(*toCamera[source], *toCamera[target]);
    // Exact identities on the diagonal, whatever the rounding of R R^T.
    for (int i = 0; i < 2; ++i)
        c.extrinsics[i][i] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    return c;
}

// Takes the geometry to undo from the modes stored in c, so those must be the modes its intrinsics
// were made for. The depth camera's own extrinsics are not copied: data.depth keeps its default
// Rt.
CalibrationData CalibrationJson::fromCalibration(const k4a_calibration_t& c, const std::string& serialId)
{
    CalibrationData data;
    data.serialId = serialId;
    // These sensor sizes are written to the JSON whatever the mode is, and become the divisor for
    // a camera whose mode is off.
    invertModeIntrinsics(c.depth_camera_calibration.intrinsics, RecordingModes::depthGeometry(c.depth_mode), 1024, 1024,
                         &data.depth);
    invertModeIntrinsics(c.color_camera_calibration.intrinsics, RecordingModes::colorGeometry(c.color_resolution), 4096,
                         3072, &data.color);
    // The depth camera is the reference frame; the colour camera's Rt is the depth -> colour map.
    const k4a_extrinsics_t& depthToColor = c.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
    for (int k = 0; k < 9; ++k)
        data.color.rotation[k] = depthToColor.rotation[k];
    // Back to metres, the reverse of toExtrinsics(): 32 mm becomes 0.032.
    for (int k = 0; k < 3; ++k)
        data.color.translation[k] = static_cast<float>(depthToColor.translation[k] / 1000.0);
    return data;
}

// The library keeps object members sorted by key, so the order of the assignments does not show in
// the text. Of the metadata, parseData() reads back only SerialId.
std::string CalibrationJson::serialize(const CalibrationData& data)
{
    json root;
    json info;
    info["Cameras"] = json::array({cameraJson(data.depth, true), cameraJson(data.color, false)});
    info["InertialSensors"] = json::array();
    info["Metadata"] = {{"SerialId", data.serialId},
                        {"FactoryCalDate", ""},
                        {"Version", {{"Major", 1}, {"Minor", 2}}},
                        {"DeviceName", "AzureKinect-PV"},
                        {"Notes", ""}};
    root["CalibrationInformation"] = info;
    return root.dump(2) + "\n";
}

std::string CalibrationJson::serialize(const k4a_calibration_t& calibration, const std::string& serialId)
{
    return serialize(fromCalibration(calibration, serialId));
}

} // namespace k4a
