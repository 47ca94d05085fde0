#pragma once

#include "gl/Mat4.h"

#include <nlohmann/json.hpp>

#include <string>

// A dataset's cameraconfig.json: per camera the recording's file name (relative to the
// configuration's folder unless absolute) and the transform from the colour camera's frame to
// the scene. Errors are thrown as std::exception whose message names the file, the camera and
// the key, and says what was expected.
class DatasetConfiguration {
public:
    // Rigs have one to seven cameras; entries past the seventh are never looked at.
    static constexpr int maxCameras = 7;

    struct Camera {
        std::string recordingPath;
        Mat4 transform;
        // "<file>: camera t: ..." when the transform is not a rigid motion (a scale, a
        // mirror, a transposed matrix); the camera is still placed by it. Empty otherwise.
        std::string poseProblem;
    };

    // Throws when the file is not a dataset's configuration, or lists no camera.
    explicit DatasetConfiguration(const std::string& configPath);

    // Cameras the file lists, 1 to `maxCameras`.
    int cameraCount() const { return listed; }
    // "<file>: ..." when the file lists more than `maxCameras` cameras, the rest unplayed;
    // empty otherwise.
    std::string unplayedCameras() const;
    // Camera t, 0 <= t < cameraCount().
    Camera camera(int t) const;

    // How `transform` departs from a rigid motion (rotation and translation), in a few
    // words; empty when it is one, within the rounding of the numbers a file holds.
    static std::string rigidityProblem(const Mat4& transform);

    // The configuration's folder with a trailing "/".
    static std::string directoryOf(const std::string& configPath);
    // What a file that does not parse as JSON looks like, from its first bytes: "a Matroska
    // file (a recording)", "a PNG image", ... or empty when it looks like text.
    static std::string contentKind(const std::string& firstBytes);

private:
    [[noreturn]] void fail(const std::string& problem) const;

    std::string path;
    std::string directory;
    nlohmann::json document;
    int listed = 0;
    size_t inFile = 0;
};
