// A renderer of the tests' own drawing into a small offscreen target, seen by an orbit camera
// that looks straight along -z at the origin from `distance` metres, its pixels read back.
#pragma once

#include "app/OrbitCamera.h"
#include "render/Renderer.h"
#include "support/GLContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

template <typename RendererType, int W, int H>
class RendererView : public ::testing::Test {
protected:
    explicit RendererView(float distance) : distance(distance) {}

    void SetUp() override
    {
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        target = std::make_unique<OffscreenTarget>(W, H);
        camera.yaw = camera.pitch = 0;
        camera.distance = distance;
        camera.target[1] = 0;
        renderer = std::make_shared<RendererType>();
        ASSERT_TRUE(renderer->shader.valid);
    }

    std::vector<uint8_t> draw()
    {
        Renderer::prepareView(0, 0, W, H, target->fbo.get());
        renderer->render(OrbitCamera::projectionMatrix(float(W) / H), camera.viewMatrix());
        return target->read();
    }

    static int count(const std::vector<uint8_t>& pixels, uint8_t r, uint8_t g, uint8_t b)
    {
        return OffscreenTarget::count(pixels, r, g, b);
    }

    const float distance;
    GLContext context;
    std::unique_ptr<OffscreenTarget> target;
    OrbitCamera camera;
    std::shared_ptr<RendererType> renderer;
};
