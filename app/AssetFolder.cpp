/*
 * Decides which folder the relative asset paths are resolved against. choose asks missingIn about
 * the working directory first and about the executable's folder second, and missingIn tests the
 * entries of requiredFiles one by one.
 */
#include "app/AssetFolder.h"

namespace fs = std::filesystem;

const std::vector<std::string>& AssetFolder::requiredFiles()
{
    static const std::vector<std::string> files = {"shader/singleColorShader.vert", "shader/singleColorShader.frag",
                                                   "data/model/camera.obj",
                                                   "lib/imgui-1.88/misc/fonts/Roboto-Medium.ttf"};
    return files;
}

std::vector<std::string> AssetFolder::missingIn(const fs::path& folder)
{
    std::vector<std::string> missing;
    for (const std::string& file : requiredFiles()) {
        std::error_code ec;
        // The error code overload does not throw, so a folder that cannot be read counts as
        // lacking the file.
        if (!fs::is_regular_file(folder / file, ec))
            missing.push_back(file);
    }
    return missing;
}

fs::path AssetFolder::choose(const fs::path& workingDirectory, const fs::path& executableFolder)
{
    if (missingIn(workingDirectory).empty() || executableFolder.empty())
        return workingDirectory;
    if (missingIn(executableFolder).empty())
        return executableFolder;
    return workingDirectory;
}

fs::path AssetFolder::executableFolder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // An empty path makes choose keep the working directory.
    return ec ? fs::path() : self.parent_path();
}
