#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/k4a/k4a.h"
#include "tools/make-dataset/ReferenceView.h"

// The command line of make-dataset.
struct GeneratorOptions {
    static constexpr int maxFrames = 9000; // five minutes at 30 fps
    static constexpr int maxReferences = 32;
    static constexpr int maxReferenceTimes = 100;
    static constexpr double maxSeconds = 3600;

    std::string outDir;
    int frames = 60;
    int cameras = 7;
    uint64_t seed = 1;
    k4a_color_resolution_t colorResolution = K4A_COLOR_RESOLUTION_1536P;
    // The real camera's quantisation tables are those of libjpeg's quality 92.
    int jpegQuality = 92;
    bool colorNoise = true;
    // Each camera's own colour gains (false: all 1).
    bool colorGains = true;
    bool faults = true;
    bool trueDepth = false;
    std::vector<ReferenceView> references;
    std::vector<double> referenceTimes{0.0}; // scene seconds (play position)
    bool help = false;

    // nullopt and a one-line *error for bad arguments.
    static std::optional<GeneratorOptions> parse(int argc, const char* const* argv, std::string* error);
    static const char* usage();
};
