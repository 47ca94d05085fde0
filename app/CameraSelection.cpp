#include "app/CameraSelection.h"

#include <cmath>

bool CameraSelection::isHidden(int camera) const
{
    return camera >= 0 && camera < maxCameras && (hidden.load(std::memory_order_relaxed) >> camera) & 1u;
}

void CameraSelection::setHidden(int camera, bool hide)
{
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
    const float h = std::fmod(float(camera) / 7.0f, 1.0f) * 6.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    const int sector = int(h) % 6;
    const float table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    for (int c = 0; c < 3; ++c)
        rgb[c] = table[sector][c];
}

void CameraSelection::tintPixels(const uint8_t* from, uint8_t* bgra, size_t pixels, const float rgb[3])
{
    const int add[3] = {int(rgb[2] * 127.5f), int(rgb[1] * 127.5f), int(rgb[0] * 127.5f)};
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* q = from + i * 4;
        uint8_t* p = bgra + i * 4;
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(q[c] / 2 + add[c]);
        p[3] = q[3];
    }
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
        if (!cloud || (t < size_t(maxCameras) && ((mask >> t) & 1u)))
            continue;
        if (!tinted) {
            result[t] = cloud;
            continue;
        }
        auto copy = std::make_shared<OrganizedPointCloud>(*cloud);
        float rgb[3];
        hue(int(t), rgb);
        // Whichever image the renderer reads colours from: the full-size one when the cloud
        // carries it (its own colours then encode where to look), else the cloud's own.
        const bool highRes = cloud->highResColors && cloud->highResWidth > 0 && cloud->highResHeight > 0;
        const size_t pixels = highRes ? size_t(cloud->highResWidth) * size_t(cloud->highResHeight)
                                      : size_t(cloud->width) * size_t(cloud->height);
        const std::shared_ptr<uint8_t[]>& source = highRes ? cloud->highResColors : cloud->colors;
        if (source && pixels > 0) {
            std::shared_ptr<uint8_t[]> colours(new uint8_t[pixels * 4]);
            tintPixels(source.get(), colours.get(), pixels, rgb);
            (highRes ? copy->highResColors : copy->colors) = std::move(colours);
        }
        result[t] = std::move(copy);
    }
    return result;
}
