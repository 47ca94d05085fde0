/*
 * Holds what the techniques share: the locked hand-off of cloud sets, the GL state a view starts
 * from, the tint uniform, and the choice of a technique by name or index. One thread swaps a new
 * set in while the drawing thread works on its own copy, so the lock is held only for a swap or a
 * copy of pointers.
 */
#include "render/Renderer.h"

#include "render/SimpleMeshRenderer.h"
#include "render/SplatRenderer.h"
#include "render/Veltrix.h"

#include "gl/GL.h"

void Renderer::setPointClouds(PointCloudSet clouds)
{
    std::lock_guard lock(pointCloudsMutex);
    // The previous set ends up in the parameter, which outlives the lock, so clouds released here
    // are freed without holding it.
    pointClouds.swap(clouds);
}

PointCloudSet Renderer::snapshot() const
{
    std::lock_guard lock(pointCloudsMutex);
    return pointClouds;
}

void Renderer::prepareView(int x, int y, int width, int height, unsigned framebuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(x, y, width, height);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
}

void Renderer::setCameraTint(const Shader& shader, const OrganizedPointCloud& cloud)
{
    // As 8-bit colours were tinted: each byte halved, plus the hue times 127.5 rounded down.
    float tint[4] = {0, 0, 0, cloud.tinted ? 1.0f : 0.0f};
    // A hue of 0.5 gives 63.75, cut to 63, and so a tint of 63 / 255 = 0.247.
    for (int c = 0; c < 3; ++c)
        tint[c] = float(int(cloud.tint[c] * 127.5f)) / 255.0f;
    shader.setVec("cameraTint", tint, 4);
}

std::shared_ptr<Renderer> createRenderer(int technique)
{
    switch (technique) {
    case 0:
        return std::make_shared<SplatRenderer>();
    case 1:
        return std::make_shared<SimpleMeshRenderer>();
    case 2:
        return std::make_shared<Veltrix>();
    default:
        return {};
    }
}

int techniqueFromName(const std::string& name)
{
    static constexpr const char* names[] = {"splats", "mesh", "veltrix"};
    // Accepts a name or its index: "mesh" and "1" both give 1. The match is exact, case included.
    for (int t = 0; t < 3; ++t)
        if (name == names[t] || name == std::to_string(t))
            return t;
    return -1;
}
