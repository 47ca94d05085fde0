#pragma once

// Small seven-camera datasets made once per machine by make-dataset, shared by the tests
// through a cache that evicts what is no longer used (see DatasetCache).
#include "support/DatasetCache.h"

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

// The shared cache of this machine's test datasets, evicted once per process as it is first used.
inline DatasetCache& datasetCache()
{
    static DatasetCache cache = [] {
        DatasetCache made(std::filesystem::temp_directory_path() / "veltrix-test-datasets");
        std::error_code ec;
        std::filesystem::create_directories(made.folder(), ec);
        made.evict(DatasetCache::Policy{});
        return made;
    }();
    return cache;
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
    DatasetCache& cache = datasetCache();
    const auto dir = cache.entry(key);
    // Found and touched under a shared lock, so that no eviction takes it in between; one
    // test process makes a missing set under the exclusive lock while the others wait for it.
    DatasetCache::Lock lock;
    for (const int operation : {LOCK_SH, LOCK_EX}) {
        lock.take(cache.lockFile(key), operation);
        if (std::filesystem::exists(dir / "manifest.json")) {
            DatasetCache::touch(dir);
            return (dir / "cameraconfig.json").string();
        }
    }
    // Should the lock fail, parallel processes each write their own folder and the first rename wins.
    const auto scratch = cache.folder() / std::string(key).append(".tmp").append(std::to_string(::getpid()));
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
    DatasetCache::touch(dir);
    return (dir / "cameraconfig.json").string();
}

inline nlohmann::json datasetManifest(const std::string& configPath)
{
    std::ifstream in(std::filesystem::path(configPath).parent_path() / "manifest.json");
    return nlohmann::json::parse(in);
}
