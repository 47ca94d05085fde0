#pragma once

// Small seven-camera datasets made once per machine by make-dataset, shared by the tests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The generator: VELTRIX_MAKE_DATASET when set (the sanitizer runs point it at the plain
// build's, which writes the same bytes many times faster), else this build's.
inline std::string datasetGenerator()
{
    const char* given = std::getenv("VELTRIX_MAKE_DATASET");
    return given && *given ? given : VELTRIX_STAGE_DIR "/make-dataset";
}

inline std::string generatedDataset(int frames, const std::string& extra = "--no-faults")
{
    const std::string generator = datasetGenerator();
    // Keyed by the generator binary's time too, so a rebuilt generator makes fresh sets.
    std::error_code stampError;
    const auto stamp = std::filesystem::last_write_time(generator, stampError);
    std::string key = std::string("f").append(std::to_string(frames)).append(extra).append("-");
    key.append(std::to_string(stampError ? 0 : stamp.time_since_epoch().count()));
    for (char& c : key)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    const auto root = std::filesystem::temp_directory_path() / "veltrix-test-datasets";
    const auto dir = root / key;
    if (std::filesystem::exists(dir / "manifest.json"))
        return (dir / "cameraconfig.json").string();
    std::filesystem::create_directories(root);
    // One test process makes a set while the others that need it wait for it.
    const int lock = ::open((root / std::string(key).append(".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } unlock{lock};
    if (std::filesystem::exists(dir / "manifest.json"))
        return (dir / "cameraconfig.json").string();
    // Should the lock fail, parallel processes each write their own folder and the first rename wins.
    const auto scratch = root / std::string(key).append(".tmp").append(std::to_string(::getpid()));
    std::string command = generator + " --out ";
    command.append(scratch.string()).append(" --frames ").append(std::to_string(frames));
    command.append(" --color 720p ").append(extra).append(" 2>/dev/null");
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "make-dataset failed: " << command;
        return {};
    }
    std::error_code ec;
    std::filesystem::rename(scratch, dir, ec);
    if (ec)
        std::filesystem::remove_all(scratch, ec);
    return (dir / "cameraconfig.json").string();
}

inline nlohmann::json datasetManifest(const std::string& configPath)
{
    std::ifstream in(std::filesystem::path(configPath).parent_path() / "manifest.json");
    return nlohmann::json::parse(in);
}
