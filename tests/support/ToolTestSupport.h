#pragma once

// Running the staged tools as a user does and looking at what they leave behind.
#include "support/GeneratedDataset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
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

// Reads what a run wrote into the two files, and removes them.
inline void takeOutput(ToolRun& r, const std::filesystem::path& errFile, const std::filesystem::path& outFile)
{
    {
        std::ifstream err(errFile), out(outFile);
        r.err.assign(std::istreambuf_iterator<char>(err), {});
        r.out.assign(std::istreambuf_iterator<char>(out), {});
    }
    std::filesystem::remove(errFile);
    std::filesystem::remove(outFile);
}

// The staged `program` with `args`, run from the staged folder after the shell commands
// `setup` (limits, traps) if any; its output goes through two files in `scratch`, which are
// removed again.
inline ToolRun runTool(const std::string& program, const std::string& args, const std::filesystem::path& scratch,
                       const std::string& setup = "")
{
    const auto errFile = scratch / ".stderr", outFile = scratch / ".stdout";
    const std::string command = std::string("cd ") + VELTRIX_STAGE_DIR + " && " + (setup.empty() ? "" : setup + "; ") +
                                "./" + program + " " + args + " 2>" + errFile.string() + " >" + outFile.string();
    const int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    takeOutput(r, errFile, outFile);
    return r;
}

struct StoppedRun : ToolRun {
    // The signal went out while the tool ran; false when it had ended before `watched` came.
    bool signalSent = false;
    // The tool ended by the signal itself rather than by exiting.
    bool killedBySignal = false;
};

// The staged `program` with `args`, sent `signal` as soon as file `watched` exists (one it
// writes a while before it ends), as a user stops it half-way with Ctrl-C or kill.
inline StoppedRun runToolUntil(const std::string& program, const std::string& args,
                               const std::filesystem::path& scratch, const std::filesystem::path& watched, int signal)
{
    const auto errFile = scratch / ".stderr", outFile = scratch / ".stdout";
    // Everything the child needs is made before the fork: after it only system calls.
    const std::string command = "exec ./" + program + " " + args;
    const std::string errName = errFile.string(), outName = outFile.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || out < 0 || ::chdir(VELTRIX_STAGE_DIR) != 0)
            ::_exit(127);
        ::dup2(err, STDERR_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    StoppedRun r;
    int raw = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(watched)) {
            r.signalSent = ::kill(pid, signal) == 0;
            break;
        }
        ended = ::waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended && !r.signalSent)
        ::kill(pid, SIGKILL);
    if (!ended)
        ::waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.killedBySignal = WIFSIGNALED(raw);
    takeOutput(r, errFile, outFile);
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

// A copy of a dataset whose camera-0 recording has its JPEGs from capture `first` to `last`
// unreadable (their start-of-image marker gone); the other recordings are linked in.
inline std::string datasetWithBrokenJpegs(const std::string& config, const std::filesystem::path& dir, size_t first,
                                          size_t last)
{
    const std::filesystem::path source = std::filesystem::path(config).parent_path();
    nlohmann::json document = nlohmann::json::parse(std::ifstream(config));
    for (const auto& entry : document["camera"]) {
        const std::string name = entry["filename"];
        if (name != document["camera"][0]["filename"])
            std::filesystem::create_symlink(source / name, dir / name);
    }
    const std::string name = document["camera"][0]["filename"];
    std::ifstream in(source / name, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Depth samples are 16-bit big-endian millimetres under 4 m: no FF D8 FF in them.
    size_t jpeg = 0;
    for (size_t at = bytes.find("\xFF\xD8\xFF"); at != std::string::npos;
         at = bytes.find("\xFF\xD8\xFF", at + 3), ++jpeg)
        if (jpeg >= first && jpeg <= last)
            bytes[at + 1] = 0;
    std::ofstream(dir / name, std::ios::binary) << bytes;
    const std::filesystem::path out = dir / "cameraconfig.json";
    std::ofstream(out) << document.dump();
    return out.string();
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
