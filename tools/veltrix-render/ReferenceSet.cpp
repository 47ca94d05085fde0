/*
 * Finds and loads the true images that belong to one camera view and time. load turns the manifest
 * into a flat list of entries, find picks one of them, and read decodes its three PNGs into
 * colour, labels and metric depth. load has to run first, and the pointer find returns points into
 * entries, so adding entries can invalidate it.
 */
#include "ReferenceSet.h"

#include "PngImage.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

bool ReferenceSet::load(const std::string& directory, std::string& error)
{
    const std::string manifestPath = directory + "/manifest.json";
    std::ifstream in(manifestPath);
    if (!in) {
        error = manifestPath + ": cannot open the manifest";
        return false;
    }
    // at() and get() throw on a missing key or a wrong type, and the catch turns that into the
    // error message. Entries appended before the throw stay in the list, and a second load adds to
    // it instead of replacing it.
    try {
        const nlohmann::json root = nlohmann::json::parse(in);
        for (const auto& view : root.at("references")) {
            for (const auto& image : view.at("images")) {
                Entry e{};
                e.yaw = view.at("yaw").get<float>();
                e.pitch = view.at("pitch").get<float>();
                e.distance = view.at("distance").get<float>();
                for (int k = 0; k < 3; ++k)
                    e.target[k] = view.at("target").at(size_t(k)).get<float>();
                e.width = view.at("width").get<int>();
                e.height = view.at("height").get<int>();
                e.deviceSeconds = double(image.at("deviceUsec").get<uint64_t>()) * 1e-6;
                e.colorPath = directory + "/" + image.at("color").get<std::string>();
                e.labelPath = directory + "/" + image.at("label").get<std::string>();
                e.depthPath = directory + "/" + image.at("depth").get<std::string>();
                entries.push_back(e);
            }
        }
    } catch (const std::exception& e) {
        error = manifestPath + ": " + e.what();
        return false;
    }
    return true;
}

const ReferenceSet::Entry* ReferenceSet::find(const OrbitCamera& c, int width, int height, double deviceSeconds,
                                              std::string& error) const
{
    const Entry* best = nullptr;
    for (const Entry& e : entries) {
        // Angles are compared as plain numbers, so a yaw that is one full turn away does not
        // match.
        const bool sameView =
            std::abs(e.yaw - c.yaw) < 1e-4f && std::abs(e.pitch - c.pitch) < 1e-4f &&
            std::abs(e.distance - c.distance) < 1e-4f && std::abs(e.target[0] - c.target[0]) < 1e-4f &&
            std::abs(e.target[1] - c.target[1]) < 1e-4f && std::abs(e.target[2] - c.target[2]) < 1e-4f;
        if (!sameView || e.width != width || e.height != height)
            continue;
        // The strict comparison keeps the earlier entry when two are equally near in time.
        if (!best || std::abs(e.deviceSeconds - deviceSeconds) < std::abs(best->deviceSeconds - deviceSeconds))
            best = &e;
    }
    // Half a frame at 30 per second is about 0.0167 s: for device time 2.000 an image at 1.990 is
    // accepted, one at 2.020 is not.
    if (!best || std::abs(best->deviceSeconds - deviceSeconds) > 0.5 / 30.0) {
        error = "no reference image of this view and size at device time " + std::to_string(deviceSeconds) + " s";
        return nullptr;
    }
    return best;
}

bool ReferenceSet::read(const Entry& e, Images& images, std::string& error) const
{
    PngImage color, label, depth;
    if (!color.read(e.colorPath, error) || !label.read(e.labelPath, error) || !depth.read(e.depthPath, error))
        return false;
    const auto sized = [&](const PngImage& p, int channels, int bits) {
        return p.width == e.width && p.height == e.height && p.channels == channels && p.bitDepth == bits;
    };
    // Checked before images is written, so a mismatch leaves the caller's buffers as they were.
    if (!sized(color, 3, 8) || !sized(label, 1, 8) || !sized(depth, 1, 16)) {
        error = e.colorPath + ": reference images do not match the view's size or format";
        return false;
    }
    images.rgb = std::move(color.pixels8);
    images.label = std::move(label.pixels8);
    images.depth.resize(depth.pixels16.size());
    // Stored depth is in millimetres: 2600 becomes 2.6 m, and 0 stays 0, which marks pixels
    // without a surface.
    for (size_t i = 0; i < depth.pixels16.size(); ++i)
        images.depth[i] = float(depth.pixels16[i]) * 0.001f;
    return true;
}
