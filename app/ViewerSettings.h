#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the viewer remembers between runs: the datasets opened last and the file dialog's last
// folder, in one small JSON file in the user's configuration folder.
class ViewerSettings {
public:
    static constexpr size_t maxRecent = 8;

    // Newest first, without repeats.
    std::vector<std::string> recent;
    std::string lastFolder;

    // $XDG_CONFIG_HOME/veltrix/settings.json, else ~/.config/veltrix/settings.json; empty when
    // neither variable names a folder.
    static std::filesystem::path defaultPath();

    // A missing file leaves everything empty and is no error. An unreadable, oversized or
    // malformed file also leaves what it cannot give, with one message naming it; false then.
    bool load(const std::filesystem::path& path);
    // Writes the file whole (through a temporary beside it), making its folder; false with one
    // message naming it when that fails.
    bool save(const std::filesystem::path& path) const;

    // Puts `configPath` first, dropping an older entry of it and the ninth.
    void addRecent(const std::string& configPath);
};
