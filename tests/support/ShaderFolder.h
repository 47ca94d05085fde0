#pragma once

// A scratch folder of shader files a test writes, removed when the test is done; one per
// process and name, so that tests running in parallel never share files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class ShaderFolder {
public:
    explicit ShaderFolder(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("veltrix-" + name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
    }
    ~ShaderFolder() { std::filesystem::remove_all(dir); }
    ShaderFolder(const ShaderFolder&) = delete;
    ShaderFolder& operator=(const ShaderFolder&) = delete;

    std::string path(const std::string& file) const { return (dir / file).string(); }
    // Writes `text` to `file` (a path within the folder; its own folders are made).
    void write(const std::string& file, const std::string& text) const
    {
        std::filesystem::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << text;
    }

    const std::filesystem::path dir;
};
