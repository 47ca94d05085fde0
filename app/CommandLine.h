#pragma once

#include <optional>
#include <string>
#include <vector>

// What the viewer was asked to open at start: `veltrix [CAMERACONFIG] [--mode streamed|buffered]
// [--technique splats|mesh|veltrix] [--time SECONDS]`.
struct CommandLine {
    std::string configPath;
    // Source mode of the settings window: 1 streamed, 2 buffered.
    int sourceMode = 1;
    std::optional<int> technique;
    std::optional<float> timeSeconds;
    bool help = false;

    // Parses the arguments after the program's name. A bad argument is left out with a
    // one-line reason in `errors` (the viewer starts with the rest); false when there was one.
    bool parse(const std::vector<std::string>& args, std::vector<std::string>& errors);
    static const char* usage();
};
