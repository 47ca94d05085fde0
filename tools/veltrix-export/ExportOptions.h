#pragma once

#include "source/FusedPointCloud.h"

#include <optional>
#include <string>
#include <vector>

// What one veltrix-export run does, from its command line.
struct ExportOptions {
    std::string configPath;
    std::string outDir;
    std::optional<double> fromSeconds, toSeconds;
    size_t step = 1;
    std::optional<FusedPointCloud::Box> clip;
    // Empty: every camera of the dataset.
    std::vector<int> cameras;
    bool ascii = false;
    bool highRes = false;
    // Frames converted at a time; 0 picks from the machine's cores.
    int jobs = 0;
    bool help = false;

    // Parses argv; on a bad argument returns false with a one-line reason in `error`.
    bool parse(const std::vector<std::string>& args, std::string& error);
    static const char* usage();
};
