/*
 * Turns the camera switches into the cloud sets that renderers and exports receive. The switches
 * are a bit mask and a flag, both atomic; apply and withoutHidden read each once per call, so one
 * set is built from one state, and the set passed in is left unchanged.
 */
#include "app/CameraSelection.h"

#include <cmath>

bool CameraSelection::isHidden(int camera) const
{
    return camera >= 0 && camera < maxCameras && (hidden.load(std::memory_order_relaxed) >> camera) & 1u;
}

void CameraSelection::setHidden(int camera, bool hide)
{
    // Shifting a 32-bit value by 32 or more is undefined, so other indices are ignored.
    if (camera < 0 || camera >= maxCameras)
        return;
    const uint32_t bit = 1u << camera;
    if (hide)
        hidden.fetch_or(bit, std::memory_order_relaxed);
    else
        hidden.fetch_and(~bit, std::memory_order_relaxed);
}

void CameraSelection::hue(int camera, float rgb[3])
{
    // Camera 2 gives h = 12/7 = 1.71, x = 0.29 and sector 1, so (0.29, 1, 0); camera 7 wraps round
    // to camera 0's red.
    const float h = std::fmod(float(camera) / 7.0f, 1.0f) * 6.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    const int sector = int(h) % 6;
    const float table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    for (int c = 0; c < 3; ++c)
        rgb[c] = table[sector][c];
}

PointCloudSet CameraSelection::withoutHidden(const PointCloudSet& clouds) const
{
    const uint32_t mask = hidden.load(std::memory_order_relaxed);
    PointCloudSet result = clouds;
    for (size_t t = 0; t < result.size() && t < size_t(maxCameras); ++t)
        if ((mask >> t) & 1u)
            result[t].reset();
    return result;
}

PointCloudSet CameraSelection::apply(const PointCloudSet& clouds) const
{
    const uint32_t mask = hidden.load(std::memory_order_relaxed);
    const bool tinted = tint.load(std::memory_order_relaxed);
    if (mask == 0 && !tinted)
        return clouds;
    PointCloudSet result(clouds.size());
    for (size_t t = 0; t < clouds.size(); ++t) {
        const auto& cloud = clouds[t];
        // A skipped slot stays null, so the later clouds keep their camera's index.
        if (!cloud || (t < size_t(maxCameras) && ((mask >> t) & 1u)))
            continue;
        if (!tinted) {
            result[t] = cloud;
            continue;
        }
        auto copy = std::make_shared<OrganizedPointCloud>(*cloud);
        copy->tinted = true;
        hue(int(t), copy->tint);
        result[t] = std::move(copy);
    }
    return result;
}
