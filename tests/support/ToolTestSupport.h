#pragma once

// Running the staged tools as a user does and looking at what they leave behind.
#include "support/GeneratedDataset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

// A fresh folder of its own, gone with the object.
struct Scratch {
    std::filesystem::path path;
    explicit Scratch(const std::string& name)
        : path(std::filesystem::temp_directory_path() / ("veltrix-" + name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// The staged `program` with `args`, run from the staged folder; its output goes through two
// files in `scratch`, which are removed again.
inline ToolRun runTool(const std::string& program, const std::string& args, const std::filesystem::path& scratch)
{
    const auto errFile = scratch / ".stderr", outFile = scratch / ".stdout";
    const std::string command = std::string("cd ") + VELTRIX_STAGE_DIR + " && ./" + program + " " + args + " 2>" +
                                errFile.string() + " >" + outFile.string();
    const int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile), out(outFile);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    r.out.assign(std::istreambuf_iterator<char>(out), {});
    std::filesystem::remove(errFile);
    std::filesystem::remove(outFile);
    return r;
}

inline std::vector<std::string> namesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Camera 0's device times (seconds) from the generator's manifest.
inline std::vector<double> cameraZeroTimes(const std::string& config)
{
    std::vector<double> t;
    const nlohmann::json manifest = datasetManifest(config);
    for (const auto& c : manifest.at("cameras").at(0).at("captures"))
        t.push_back(c.at("depthUsec").get<double>() * 1e-6);
    return t;
}

} // namespace tooltest
