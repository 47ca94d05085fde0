#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/OrbitCamera.h"
#include "gl/Mat4.h"
#include "tools/make-dataset/CameraFrame.h"

// A view of the viewer's orbit camera and the size of its 3D viewport:
// "yaw,pitch,distance,tx,ty,tz,WxH", or "default" for the camera's start values at 1600 x 900.
class ReferenceView {
public:
    static constexpr int maxSide = 4096;

    static std::optional<ReferenceView> parse(std::string_view text, std::string* error);

    std::string text; // as given
    OrbitCamera camera;
    int width = 1600, height = 900;

    Mat4 viewMatrix() const { return camera.viewMatrix(); }
    Mat4 projectionMatrix() const
    {
        return OrbitCamera::projectionMatrix(static_cast<float>(width) / static_cast<float>(height));
    }
    // The camera as a ray frame: view space (x, y up, z forward) -> world.
    CameraFrame frame() const;
};
