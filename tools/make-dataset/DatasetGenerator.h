#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/make-dataset/CameraRig.h"
#include "tools/make-dataset/GeneratorOptions.h"
#include "tools/make-dataset/Scene.h"

// Writes one dataset: the recordings of every camera, cameraconfig.json, the reference images
// asked for and manifest.json (written last, so its presence means the dataset is complete).
// Progress goes to stderr.
class DatasetGenerator {
public:
    explicit DatasetGenerator(GeneratorOptions options);

    // 0 on success; otherwise one message on stderr and 1.
    int run();

private:
    bool writeCamera(const CameraSetup& camera);
    // The camera's colour gains as filmed: its own, or 1 with --equal-color-gains.
    Vec3 appliedGain(const CameraSetup& camera) const;
    bool writeCameraConfig();
    bool writeReferences();
    bool writeManifest();
    bool writeText(const std::filesystem::path& path, const std::string& text);

    GeneratorOptions options_;
    Scene scene_;
    std::optional<CameraRig> rig_;
    std::filesystem::path out_;
    std::string error_;
    // Per camera, in rig order: the colour JPEG bytes written and their count.
    struct JpegTally {
        uint64_t bytes = 0, frames = 0;
    };
    std::vector<JpegTally> jpegTally_;
};
