/*
 * Keeps the recent datasets and the last folder in memory and moves them to and from a JSON file.
 * Loading starts from empty values and fills in only what passes its checks, so a bad file costs
 * settings but not the start. Saving writes a temporary file and renames it over the old one, so a
 * failed write leaves the previous settings in place.
 */
#include "app/ViewerSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Eight paths and a folder are a few kilobytes.
constexpr std::uintmax_t maxSettingsBytes = 64 * 1024;

} // namespace

// A variable set to an empty string counts as unset. The empty path returned at the end makes
// load() succeed with nothing and save() return false without a message.
fs::path ViewerSettings::defaultPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return fs::path(config) / "veltrix" / "settings.json";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return fs::path(home) / ".config" / "veltrix" / "settings.json";
    return {};
}

bool ViewerSettings::load(const fs::path& path)
{
    // Cleared before any check, so each early return leaves empty settings rather than those of an
    // earlier load.
    recent.clear();
    lastFolder.clear();
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return true;
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        std::cerr << path.string() << ": cannot read the viewer's settings; starting without them" << std::endl;
        return false;
    }
    // Checked before the text is read, so an oversized file never gets into memory; exactly 65536
    // bytes still pass.
    if (size > maxSettingsBytes) {
        std::cerr << path.string() << ": settings of " << size << " bytes are larger than " << maxSettingsBytes
                  << "; starting without them" << std::endl;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value. That is not an object
    // either, so the one check below covers both cases.
    const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object()) {
        std::cerr << path.string() << ": the viewer's settings are not a JSON object; starting without them"
                  << std::endl;
        return false;
    }
    bool usable = true;
    if (const auto it = document.find("recent"); it != document.end()) {
        if (it->is_array()) {
            // An entry that is not a string is skipped without making the result false, and of ten
            // strings the first eight are kept.
            for (const auto& entry : *it)
                if (entry.is_string() && recent.size() < maxRecent)
                    recent.push_back(entry.get<std::string>());
        } else {
            usable = false;
        }
    }
    if (const auto it = document.find("lastFolder"); it != document.end()) {
        if (it->is_string())
            lastFolder = it->get<std::string>();
        else
            usable = false;
    }
    if (!usable)
        std::cerr << path.string() << ": \"recent\" is not a list of paths or \"lastFolder\" not a path; "
                  << "keeping the rest" << std::endl;
    return usable;
}

bool ViewerSettings::save(const fs::path& path) const
{
    if (path.empty())
        return false;
    const nlohmann::json document = {{"recent", recent}, {"lastFolder", lastFolder}};
    std::error_code ec;
    // The error is not looked at here: without the folder the stream below cannot open, and that
    // is reported.
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".tmp";
    {
        // The enclosing braces close the stream before the rename, so the file is complete when it
        // takes its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump(2) << "\n";
        if (!out) {
            std::cerr << path.string() << ": cannot write the viewer's settings" << std::endl;
            fs::remove(temporary, ec);
            return false;
        }
    }
    // The temporary lies in the same folder, so the rename stays within one file system and
    // replaces an existing file in one step.
    fs::rename(temporary, path, ec);
    if (ec) {
        std::cerr << path.string() << ": cannot write the viewer's settings (" << ec.message() << ")" << std::endl;
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

void ViewerSettings::addRecent(const std::string& configPath)
{
    // Removing first turns a repeat into a move: adding C to A, B, C gives C, A, B.
    recent.erase(std::remove(recent.begin(), recent.end(), configPath), recent.end());
    recent.insert(recent.begin(), configPath);
    if (recent.size() > maxRecent)
        recent.resize(maxRecent);
}
