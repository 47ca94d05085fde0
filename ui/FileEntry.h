#pragma once

#include <filesystem>
#include <string>

// One line of the file browser's listing.
struct FileEntry {
    bool isDirectory = false;
    std::filesystem::path name;
    std::string label; // "[D] " or "[F] " and the name, UTF-8
    // Empty for "." and "..", names without a dot and names whose only dot comes first.
    std::filesystem::path extension;
};
