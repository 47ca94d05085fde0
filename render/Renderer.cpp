#include "render/Renderer.h"

#include "render/SplatRenderer.h"

void Renderer::setPointClouds(PointCloudSet clouds)
{
    std::lock_guard lock(pointCloudsMutex);
    pointClouds.swap(clouds);
}

PointCloudSet Renderer::snapshot() const
{
    std::lock_guard lock(pointCloudsMutex);
    return pointClouds;
}

std::shared_ptr<Renderer> createRenderer(int technique)
{
    switch (technique) {
    case 0:
        return std::make_shared<SplatRenderer>();
    default:
        return {};
    }
}
