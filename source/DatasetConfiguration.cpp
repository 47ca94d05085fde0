#include "source/DatasetConfiguration.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

std::string DatasetConfiguration::directoryOf(const std::string& configPath)
{
    const size_t last = configPath.find_last_of("/\\");
    // A bare file name lives in the working directory, not in the root.
    if (last == std::string::npos)
        return "./";
    const size_t end = configPath.find_last_not_of("/\\", last);
    std::string directory(configPath, 0, end == std::string::npos ? 0 : end + 1);
    directory.push_back('/');
    return directory;
}

void DatasetConfiguration::fail(const std::string& problem) const
{
    throw std::runtime_error(path + ": " + problem);
}

DatasetConfiguration::DatasetConfiguration(const std::string& configPath)
    : path(configPath), directory(directoryOf(configPath))
{
    // A folder opens as a stream whose first read throws a stream error, not a JSON one.
    std::error_code ec;
    if (std::filesystem::is_directory(configPath, ec))
        fail("a folder, not a configuration file");
    std::ifstream in(configPath);
    // The library reads a file it cannot open as empty input; say why it could not.
    const std::string unreadable = in ? "" : std::string("cannot be read (") + std::strerror(errno) + "); ";
    try {
        document = nlohmann::json::parse(in);
        document["camera"];
    } catch (const nlohmann::json::exception& e) {
        fail(unreadable + e.what());
    } catch (const std::ios_base::failure& e) {
        fail(std::string("cannot be read (") + e.what() + ")");
    }
}

DatasetConfiguration::Camera DatasetConfiguration::camera(int t)
{
    Camera camera;
    try {
        nlohmann::json entry = document["camera"][size_t(t)];
        camera.recordingPath = directory + entry["filename"].get<std::string>();
        std::array<float, 16> rows{};
        size_t k = 0;
        auto store = [&](const nlohmann::json& value) {
            const float f = value.is_boolean() ? (value.get<bool>() ? 1.0f : 0.0f) : value.get<float>();
            if (k < rows.size())
                rows[k] = f;
            ++k;
        };
        for (const auto& element : entry["trafo"]) {
            if (element.is_array())
                for (const auto& value : element)
                    store(value);
            else
                store(element);
        }
        if (k != 16)
            fail("camera " + std::to_string(t) + ": \"trafo\" holds " + std::to_string(k) +
                 " values, a 4 x 4 matrix needs 16");
        camera.transform = Mat4::fromRows(rows);
    } catch (const nlohmann::json::exception& e) {
        fail("camera " + std::to_string(t) + ": " + e.what());
    }
    return camera;
}
