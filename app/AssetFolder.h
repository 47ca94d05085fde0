#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The folder the viewer runs in: its shaders, models and font are opened relative to it.
// Started from another folder, the viewer looks beside its executable.
class AssetFolder {
public:
    // What the viewer reads at start, relative to the folder it runs in.
    static const std::vector<std::string>& requiredFiles();
    // The entries of `requiredFiles` that `folder` lacks.
    static std::vector<std::string> missingIn(const std::filesystem::path& folder);
    // `workingDirectory` when it holds every required file, else `executableFolder` when that
    // does, else `workingDirectory` (the files are then reported missing where they are read).
    static std::filesystem::path choose(const std::filesystem::path& workingDirectory,
                                        const std::filesystem::path& executableFolder);
    // The running program's folder (empty when the system does not say).
    static std::filesystem::path executableFolder();
};
