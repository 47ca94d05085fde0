// recording-info: what a camera recording holds, its calibration's camera model, and one
// capture as a coloured point cloud.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/k4a/RecordingModes.h"
#include "platform/k4a/RecordingSummary.h"
#include "platform/k4a/k4a.h"
#include "source/ReplacingFile.h"

namespace {

// Also the status for a recording that cannot be read and a PLY file that cannot be written.
constexpr int kBadUse = 2;

const char* kHelp = "Usage: recording-info FILE.mkv [--json]\n"
                    "       recording-info FILE.mkv --unproject CAMERA X Y DEPTH_MM [TARGET]\n"
                    "       recording-info FILE.mkv --project CAMERA X Y Z [TARGET]\n"
                    "       recording-info FILE.mkv --ply N OUT.ply\n"
                    "\n"
                    "Shows what an Azure Kinect recording (.mkv) holds: tracks, colour format and resolution,\n"
                    "depth mode, frame rate, sync mode, delays, serial number, start offset, the number of\n"
                    "captures, the first and last device timestamps, both cameras' intrinsics for the\n"
                    "recorded modes and the depth-to-colour extrinsics.\n"
                    "\n"
                    "  --json        print the same as JSON\n"
                    "  --unproject   pixel (X, Y) of CAMERA at DEPTH_MM millimetres -> 3D point in TARGET's\n"
                    "                frame (mm) and the valid flag\n"
                    "  --project     3D point (X, Y, Z mm) in CAMERA's frame -> pixel of TARGET and the valid flag\n"
                    "                CAMERA and TARGET are depth or color; TARGET defaults to CAMERA\n"
                    "  --ply N OUT   write capture N (from 0) as a binary little-endian PLY: points in the depth\n"
                    "                camera's frame in metres with their colour; points without depth left out\n"
                    "  --help        this text\n"
                    "\n"
                    "Exit status: 0 done, 2 bad arguments or a file that cannot be read.\n";

// Returns the exit status along with printing, so that a caller can report and leave in one return
// statement.
int badUse(const std::string& message)
{
    std::fprintf(stderr, "recording-info: %s (see --help)\n", message.c_str());
    return kBadUse;
}

// Case matters, and both spellings of colour are taken. The caller turns an empty result into the
// error message.
std::optional<k4a_calibration_type_t> parseCamera(const std::string& text)
{
    if (text == "depth")
        return K4A_CALIBRATION_TYPE_DEPTH;
    if (text == "color" || text == "colour")
        return K4A_CALIBRATION_TYPE_COLOR;
    return std::nullopt;
}

// Accepts what std::stod reads, including forms such as 1e3, but only if it makes up the whole
// argument.
std::optional<double> parseNumber(const std::string& text)
{
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        // For "12px" stod stops after 2 of 4 characters, so the text is refused. stod also reads
        // "inf" and "nan", which the finite test keeps out of the later arithmetic.
        if (used != text.size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    } catch (...) {
        // stod throws both for text that is no number and for one outside the range of double; to
        // the caller they are the same.
        return std::nullopt;
    }
}

// Depth and infrared tracks share one code, since both hold 16-bit samples; other formats are
// named by RecordingModes.
std::string fourccName(k4a_image_format_t format)
{
    return format == K4A_IMAGE_FORMAT_DEPTH16 || format == K4A_IMAGE_FORMAT_IR16
               ? "b16g"
               : k4a::RecordingModes::colorFormatName(format);
}

// The keys are shared with printText, which reads most of them by name, so a renamed key has to
// change in both places.
nlohmann::json intrinsicsJson(const k4a_camera_calibration_t& c)
{
    const k4a_intrinsics_t& k = c.intrinsics;
    return {{"width", c.resolution_width},
            {"height", c.resolution_height},
            {"fx", k.fx},
            {"fy", k.fy},
            {"cx", k.cx},
            {"cy", k.cy},
            {"k1", k.k1},
            {"k2", k.k2},
            {"k3", k.k3},
            {"k4", k.k4},
            {"k5", k.k5},
            {"k6", k.k6},
            {"p1", k.p1},
            {"p2", k.p2},
            {"codx", k.codx},
            {"cody", k.cody},
            {"metric_radius", k.metric_radius}};
}

// Gathers everything into one JSON object that serves both outputs: main dumps it for --json or
// hands it to printText. Parts the recording lacks are left out instead of filled with
// placeholders, and printText tests for them.
nlohmann::json describe(k4a_playback_t playback)
{
    k4a_record_configuration_t c{};
    k4a_playback_get_record_configuration(playback, &c);
    const k4a::RecordingSummary summary = k4a::RecordingSummary::of(playback);
    nlohmann::json tracks = nlohmann::json::array();
    for (const auto& track : summary.tracks)
        tracks.push_back({{"name", track.name},
                          {"format", fourccName(track.format)},
                          {"width", track.width},
                          {"height", track.height}});
    // The IMU entry has a name only; printText looks for "format" before it reads a track's size.
    if (c.imu_track_enabled)
        tracks.push_back({{"name", "IMU"}});
    // Made signed so that it can be added to the file times below and the sum can be compared with
    // 0.
    const int64_t offset = static_cast<int64_t>(c.start_timestamp_offset_usec);
    nlohmann::json out;
    out["file"] = summary.path;
    out["tracks"] = tracks;
    // The configuration's colour format is meaningful only when there is a colour track.
    out["color_format"] = c.color_track_enabled ? k4a::RecordingModes::colorFormatName(c.color_format) : "OFF";
    out["color_resolution"] = k4a::RecordingModes::colorResolutionName(c.color_resolution);
    out["depth_mode"] = k4a::RecordingModes::depthModeName(c.depth_mode);
    out["fps"] = k4a::RecordingModes::fpsValue(c.camera_fps);
    out["wired_sync_mode"] = k4a::RecordingModes::syncModeName(c.wired_sync_mode);
    out["depth_delay_off_color_usec"] = c.depth_delay_off_color_usec;
    out["subordinate_delay_off_master_usec"] = c.subordinate_delay_off_master_usec;
    out["serial_number"] = summary.serialNumber;
    out["start_offset_usec"] = c.start_timestamp_offset_usec;
    out["captures"] = summary.captures;
    out["captures_with_color"] = summary.capturesWithColor;
    out["captures_with_depth"] = summary.capturesWithDepth;
    // Without captures there is no first or last time, so both keys are absent. Otherwise device
    // time is file time plus start offset, held at 0 or above: a file time of 500 with an offset
    // of 1000 gives 1500.
    if (summary.captures) {
        out["first_device_timestamp_usec"] = std::max<int64_t>(0, summary.firstFileTimeUsec + offset);
        out["last_device_timestamp_usec"] = std::max<int64_t>(0, summary.lastFileTimeUsec + offset);
    }
    // A calibration that cannot be read costs only the camera and extrinsics keys; the rest of the
    // description is still returned.
    if (k4a_calibration_t calibration{}; k4a_playback_get_calibration(playback, &calibration) == K4A_RESULT_SUCCEEDED) {
        const k4a_calibration_t* k = &calibration;
        out["depth_camera"] = intrinsicsJson(k->depth_camera_calibration);
        out["color_camera"] = intrinsicsJson(k->color_camera_calibration);
        // Indexed by source camera, then target camera: this entry takes points from the depth
        // frame to the colour frame.
        const k4a_extrinsics_t& e = k->extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
        // The rotation is 9 floats row by row, the order in which printText prints its three rows.
        out["depth_to_color"] = {{"rotation", std::vector<float>(e.rotation, e.rotation + 9)},
                                 {"translation_mm", std::vector<float>(e.translation, e.translation + 3)}};
    }
    return out;
}

// Operator [] on a const JSON object requires the key to exist, so each key that describe may
// leave out is tested with contains() first. The type given to get<>() has to suit the value that
// describe stored.
void printText(const nlohmann::json& j)
{
    std::printf("File: %s\n", j["file"].get<std::string>().c_str());
    std::string tracks;
    for (const auto& t : j["tracks"]) {
        // A separator goes before every track but the first, which leaves none at the end.
        if (!tracks.empty())
            tracks += ", ";
        tracks += t["name"].get<std::string>();
        if (t.contains("format"))
            tracks += " (" + t["format"].get<std::string>() + " " + std::to_string(t["width"].get<int>()) + " x " +
                      std::to_string(t["height"].get<int>()) + ")";
    }
    std::printf("Tracks: %s\n", tracks.c_str());
    std::printf("Colour: %s %s\n", j["color_format"].get<std::string>().c_str(),
                j["color_resolution"].get<std::string>().c_str());
    std::printf("Depth mode: %s\n", j["depth_mode"].get<std::string>().c_str());
    std::printf("Frame rate: %d fps\n", j["fps"].get<int>());
    std::printf("Sync mode: %s\n", j["wired_sync_mode"].get<std::string>().c_str());
    std::printf("Depth delay: %d us\n", j["depth_delay_off_color_usec"].get<int>());
    std::printf("Subordinate delay: %u us\n", j["subordinate_delay_off_master_usec"].get<unsigned>());
    std::printf("Serial number: %s\n", j["serial_number"].get<std::string>().c_str());
    std::printf("Start offset: %llu us\n", j["start_offset_usec"].get<unsigned long long>());
    std::printf("Captures: %zu (with colour %llu, with depth %llu)\n", j["captures"].get<size_t>(),
                j["captures_with_color"].get<unsigned long long>(), j["captures_with_depth"].get<unsigned long long>());
    // describe sets both timestamps together, so testing for the first covers the last.
    if (j.contains("first_device_timestamp_usec")) {
        std::printf("First device timestamp: %lld us\n", j["first_device_timestamp_usec"].get<long long>());
        std::printf("Last device timestamp: %lld us\n", j["last_device_timestamp_usec"].get<long long>());
    }
    for (const char* camera : {"depth_camera", "color_camera"}) {
        if (!j.contains(camera))
            continue;
        const auto& k = j[camera];
        std::printf("%s camera %d x %d: fx %.4f fy %.4f cx %.4f cy %.4f\n",
                    std::strcmp(camera, "depth_camera") ? "Colour" : "Depth", k["width"].get<int>(),
                    k["height"].get<int>(), k["fx"].get<double>(), k["fy"].get<double>(), k["cx"].get<double>(),
                    k["cy"].get<double>());
        std::printf("  k1..k6 %.6g %.6g %.6g %.6g %.6g %.6g  p1 %.6g p2 %.6g  metric radius %.6g\n",
                    k["k1"].get<double>(), k["k2"].get<double>(), k["k3"].get<double>(), k["k4"].get<double>(),
                    k["k5"].get<double>(), k["k6"].get<double>(), k["p1"].get<double>(), k["p2"].get<double>(),
                    k["metric_radius"].get<double>());
    }
    if (j.contains("depth_to_color")) {
        const auto& r = j["depth_to_color"]["rotation"];
        const auto& t = j["depth_to_color"]["translation_mm"];
        std::printf("Depth to colour: rotation [%.7f %.7f %.7f; %.7f %.7f %.7f; %.7f %.7f %.7f]\n", r[0].get<double>(),
                    r[1].get<double>(), r[2].get<double>(), r[3].get<double>(), r[4].get<double>(), r[5].get<double>(),
                    r[6].get<double>(), r[7].get<double>(), r[8].get<double>());
        std::printf("                 translation [%.4f %.4f %.4f] mm\n", t[0].get<double>(), t[1].get<double>(),
                    t[2].get<double>());
    }
}

// `typed` is the capture number as given, a whole number of 0 or more.
int writePly(k4a_playback_t playback, const k4a_calibration_t& calibration, double typed, const std::string& out)
{
    // Scanned for the number of captures, needed for the range check, and for the path that goes
    // into the PLY comment.
    const k4a::RecordingSummary summary = k4a::RecordingSummary::of(playback);
    // Compared before any conversion: a number past what 64 bits hold would convert to anything.
    if (typed >= double(summary.captures)) {
        char number[64];
        // "%.0f" writes the number without fraction or exponent. A huge one such as 1e300 has more
        // digits than the buffer holds, and snprintf cuts it short.
        std::snprintf(number, sizeof number, "%.0f", typed);
        return badUse(std::string("capture ") + number + " does not exist (the file has " +
                      std::to_string(summary.captures) + ")");
    }
    // The range check above makes this conversion exact: the value is whole, not negative and
    // below the capture count.
    const auto index = static_cast<uint64_t>(typed);
    // Must come before the capture is fetched: the colour image is then delivered as BGRA, the
    // only format that the transformation into the depth camera accepts.
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a::CaptureHandle capture;
    k4a_playback_get_capture_at(playback, index, k4a::out(capture));
    // Either getter gives null when the capture lacks that image. A missing depth image ends the
    // job, while a missing colour image only leaves the points uncoloured.
    const k4a::ImageHandle depth{k4a_capture_get_depth_image(capture.get())};
    const k4a::ImageHandle color{k4a_capture_get_color_image(capture.get())};
    int status = 0;
    const k4a::TransformationHandle transformation{k4a_transformation_create(&calibration)};
    k4a::ImageHandle xyz, colorInDepth;
    if (!depth) {
        status = badUse("capture " + std::to_string(index) + " has no depth image");
    } else {
        const int w = k4a_image_get_width_pixels(depth.get()), h = k4a_image_get_height_pixels(depth.get());
        // 6 bytes a pixel: X, Y and Z as 16-bit integers in millimetres, the layout the point
        // cloud function writes.
        k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6, k4a::out(xyz));
        if (!xyz ||
            k4a_transformation_depth_image_to_point_cloud(transformation.get(), depth.get(), K4A_CALIBRATION_TYPE_DEPTH,
                                                          xyz.get()) != K4A_RESULT_SUCCEEDED) {
            status = kBadUse;
        } else {
            // The target has the depth image's size, so that pixel i of the colours belongs to
            // point i of the cloud.
            if (color)
                k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, k4a::out(colorInDepth));
            // If colour cannot be mapped, the image is dropped and the file is written without
            // colour. A half-filled image must not stay, because colors below is taken from it.
            if (colorInDepth &&
                k4a_transformation_color_image_to_depth_camera(transformation.get(), depth.get(), color.get(),
                                                               colorInDepth.get()) != K4A_RESULT_SUCCEEDED)
                colorInDepth.reset();
            const auto* points = reinterpret_cast<const int16_t*>(k4a_image_get_buffer(xyz.get()));
            // This pointer alone decides whether colour is written. The vertex data, the header
            // and the final message all test it and so agree.
            const uint8_t* colors = colorInDepth ? k4a_image_get_buffer(colorInDepth.get()) : nullptr;
            std::vector<char> body;
            size_t count = 0;
            // Size in size_t, so that the product of width and height is not formed in int.
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                // Z = 0 marks a pixel without depth. Such pixels are skipped, so the number of
                // vertices is known only after the loop.
                if (points[i * 3 + 2] == 0)
                    continue;
                ++count;
                // Millimetres to metres: a stored Z of 1500 becomes 1.5.
                const float p[3] = {points[i * 3] / 1000.0f, points[i * 3 + 1] / 1000.0f, points[i * 3 + 2] / 1000.0f};
                const char* bytes = reinterpret_cast<const char*>(p);
                // The three floats go out as they lie in memory, 12 bytes, which matches the
                // header's little-endian format on a little-endian machine.
                body.insert(body.end(), bytes, bytes + 12);
                if (colors) {
                    const uint8_t* c = colors + i * 4;
                    // The buffer holds blue, green, red, alpha; the PLY properties are red, green,
                    // blue, so the order is turned round and alpha dropped. A coloured vertex
                    // takes 15 bytes.
                    body.insert(body.end(), {char(c[2]), char(c[1]), char(c[0])});
                }
            }
            // Built after the points because it states their count. The property order has to
            // match the byte order of each vertex in body.
            std::string header = "ply\nformat binary_little_endian 1.0\ncomment recording-info: " + summary.path +
                                 " capture " + std::to_string(index) + ", depth camera frame, metres\nelement vertex " +
                                 std::to_string(count) + "\nproperty float x\nproperty float y\nproperty float z\n";
            // The same condition as in the loop; otherwise a reader would assume the wrong vertex
            // size and misread every vertex after the first.
            if (colors)
                header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
            header += "end_header\n";
            // Whole under its name or not at all: a failed write leaves no file that looks complete.
            ReplacingFile file(out);
            std::string error;
            // The && chain fixes the order: open, header, body, commit. Any failure skips the
            // rest, so commit runs only once every byte has been accepted.
            const bool written =
                file.open(error) && std::fwrite(header.data(), 1, header.size(), file.stream()) == header.size() &&
                std::fwrite(body.data(), 1, body.size(), file.stream()) == body.size() && file.commit(error);
            if (!written) {
                // When fwrite falls short it sets no message in error, so the reason is taken from
                // errno.
                const std::string reason =
                    error.empty() ? std::string(std::strerror(errno)) : error.substr(error.rfind(": ") + 2);
                std::fprintf(stderr, "%s: cannot write the PLY file (%s)\n", out.c_str(), reason.c_str());
                status = kBadUse;
            } else {
                std::printf("%s: %zu points%s\n", out.c_str(), count, colors ? " with colour" : " (no colour)");
            }
        }
    }
    return status;
}

} // namespace

// Checks the command and its operand count before opening the recording, so the later code can
// index args without further tests. args[0] is the recording, args[1] the command and args[2]
// onwards its operands.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help wins wherever it stands, even among otherwise wrong arguments, because this loop runs
    // before every other check.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    if (args.empty())
        return badUse("no recording given");
    const std::string path = args[0];
    // A prefix test: rfind with position 0 can match only at the start. It catches an option given
    // before the file, which would otherwise be opened as a recording.
    if (path.rfind("--", 0) == 0)
        return badUse("the recording comes first, then the option");
    // Empty means no option was given and selects the text description.
    std::string command = args.size() > 1 ? args[1] : "";
    // The comparison guards the unsigned subtraction: with only a path, 1 - 2 would wrap to a huge
    // count.
    const size_t operands = args.size() > 2 ? args.size() - 2 : 0;
    if (command == "--json" || command.empty()) {
        if (operands)
            return badUse("unexpected argument " + args[2]);
    } else if (command == "--unproject" || command == "--project") {
        // Four operands are CAMERA and three numbers, args[2] to args[5]; a fifth is TARGET in
        // args[6].
        if (operands != 4 && operands != 5)
            return badUse(command + " takes CAMERA X Y " + (command == "--project" ? "Z" : "DEPTH_MM") + " [TARGET]");
    } else if (command == "--ply") {
        if (operands != 2)
            return badUse("--ply takes N OUT.ply");
    } else {
        return badUse("unknown option " + command);
    }

    k4a::PlaybackHandle playback;
    if (k4a_playback_open(path.c_str(), k4a::out(playback)) != K4A_RESULT_SUCCEEDED)
        return kBadUse; // the reason is printed

    // Handled before the calibration is required, so a recording whose calibration cannot be read
    // can still be described.
    if (command.empty() || command == "--json") {
        const nlohmann::json j = describe(playback.get());
        if (command == "--json")
            std::printf("%s\n", j.dump(2).c_str());
        else
            printText(j);
        return 0;
    }
    // The remaining commands all compute with the camera model and cannot go on without it.
    k4a_calibration_t calibrationData{};
    if (k4a_playback_get_calibration(playback.get(), &calibrationData) != K4A_RESULT_SUCCEEDED)
        return kBadUse;
    const k4a_calibration_t* calibration = &calibrationData;
    if (command == "--ply") {
        const auto n = parseNumber(args[2]);
        // parseNumber allows signs and fractions, so -1 and 2.5 are refused here, while 1e1 counts
        // as 10. The upper limit is checked in writePly, which knows the number of captures.
        if (!n || *n < 0 || *n != std::floor(*n))
            return badUse("capture number " + args[2] + " is not a whole number");
        return writePly(playback.get(), *calibration, *n, args[3]);
    }
    const auto camera = parseCamera(args[2]);
    // Without TARGET this copies camera, including an empty result, so one test below covers both
    // names.
    const auto target = operands == 5 ? parseCamera(args[6]) : camera;
    if (!camera || !target)
        return badUse("CAMERA and TARGET are depth or color");
    double v[3];
    // Operands 3 to 5 are X, Y and either the depth or Z. All three are parsed before any is used.
    for (int i = 0; i < 3; ++i) {
        const auto value = parseNumber(args[3 + i]);
        if (!value)
            return badUse(args[3 + i] + " is not a number");
        v[i] = *value;
    }
    // Starts at 0 and is printed with the result. A point that the camera model cannot map still
    // exits with 0, so a script has to read the flag, not the status.
    int valid = 0;
    if (command == "--unproject") {
        const k4a_float2_t pixel{{float(v[0]), float(v[1])}};
        k4a_float3_t point{};
        // The pixel and the depth in millimetres belong to camera; the resulting point is in
        // target's frame, which is the same one when TARGET is left out.
        k4a_calibration_2d_to_3d(calibration, &pixel, float(v[2]), *camera, *target, &point, &valid);
        std::printf("%.4f %.4f %.4f valid %d\n", point.xyz.x, point.xyz.y, point.xyz.z, valid);
    } else {
        const k4a_float3_t point{{float(v[0]), float(v[1]), float(v[2])}};
        k4a_float2_t pixel{};
        // The point is given in camera's frame, is moved to target's frame if they differ, and is
        // then projected with target's intrinsics.
        k4a_calibration_3d_to_2d(calibration, &point, *camera, *target, &pixel, &valid);
        std::printf("%.4f %.4f valid %d\n", pixel.xy.x, pixel.xy.y, valid);
    }
    return 0;
}
