#pragma once

#include "gl/Mat4.h"

#include <nlohmann/json.hpp>

#include <string>

// A dataset's cameraconfig.json: per camera the recording's file name (relative to the
// configuration's folder) and the transform from the colour camera's frame to the scene.
// Errors are thrown as std::exception whose message names the file.
class DatasetConfiguration {
public:
    struct Camera {
        std::string recordingPath;
        Mat4 transform;
    };

    explicit DatasetConfiguration(const std::string& configPath);

    // Camera t; entries the file lacks read as null, like a writable JSON array grows.
    Camera camera(int t);

    // The configuration's folder with a trailing "/".
    static std::string directoryOf(const std::string& configPath);

private:
    [[noreturn]] void fail(const std::string& problem) const;

    std::string path;
    std::string directory;
    nlohmann::json document;
};
