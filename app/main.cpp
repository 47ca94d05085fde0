/*
 * Starts the viewer: reads the arguments, settles the paths, changes to the folder holding the
 * assets and hands over to the main loop, whose result becomes the exit code. The order matters,
 * because paths relative to the launch folder must be made absolute before the current folder
 * changes.
 */
#include "app/AssetFolder.h"
#include "app/CommandLine.h"
#include "app/MainLoop.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    CommandLine commandLine;
    std::vector<std::string> errors;
    // A bad argument is named and left out; the viewer starts with what is usable.
    if (!commandLine.parse(std::vector<std::string>(argv + 1, argv + argc), errors)) {
        for (const std::string& error : errors)
            std::cerr << "veltrix: " << error << "; left out (veltrix --help lists the options)" << std::endl;
    }
    if (commandLine.help) {
        std::cout << CommandLine::usage();
        return 0;
    }

    std::error_code ec;
    const fs::path launchFolder = fs::current_path(ec);
    MainLoopOptions options;
    options.startDirectory = launchFolder;
    options.guiLayoutPath = (launchFolder / "imgui.ini").string();
    // From /data, the argument ../set/cameraconfig.json becomes /set/cameraconfig.json, which
    // still holds after the change of folder below.
    if (!commandLine.configPath.empty())
        commandLine.configPath = fs::absolute(commandLine.configPath, ec).lexically_normal().string();
    options.commandLine = commandLine;
    options.settingsPath = ViewerSettings::defaultPath();

    const fs::path assets = AssetFolder::choose(launchFolder, AssetFolder::executableFolder());
    if (assets != launchFolder)
        fs::current_path(assets, ec);
    // A missing asset is only reported; the main loop is started all the same.
    for (const std::string& missing : AssetFolder::missingIn(assets))
        std::cerr << (assets / missing).string() << ": not found (nor beside the executable)" << std::endl;

    MainLoop loop;
    return loop.run(options);
}
