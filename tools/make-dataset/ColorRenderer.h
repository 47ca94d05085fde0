#pragma once

#include <cstdint>
#include <vector>

#include "tools/make-dataset/CameraFrame.h"
#include "tools/make-dataset/ColorImager.h"
#include "tools/make-dataset/FigurePose.h"
#include "tools/make-dataset/RayCaster.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/Scene.h"

// Renders a colour camera's frames. The static scene is rendered once with 2 x 2 rays per
// pixel (its fine textures would alias with one); each frame then casts one ray per pixel
// where the figure may be and 2 x 2 rays on the figure's outlines and part borders.
class ColorRenderer {
public:
    // Per-thread buffers for render().
    struct Scratch {
        std::vector<uint8_t> owner; // per pixel: 0 static, 1 + primitive index of the figure
        std::vector<int> edges;
    };

    ColorRenderer(const Scene& scene, const CameraFrame& frame, const RayTable& rays, const ColorImager& imager);

    // The static layer; runs its own parallel loop.
    void prepareStatic();
    // One frame into rgb (width * height * 3).
    void render(const FigurePose& pose, uint8_t* rgb, Scratch& scratch) const;

private:
    // The pixel's ray moved by (dx, dy) pixels, from the ray table's local slope steps.
    bool subRay(int x, int y, float dx, float dy, float* sx, float* sy) const;
    // Radiance along one ray: nearest static surface, or a figure part in front of it.
    Vec3 radiance(float sx, float sy, const FigurePose* pose, const RayTable::Bounds* groups) const;
    Vec3 supersampled(int x, int y, const FigurePose* pose, const RayTable::Bounds* groups) const;

    const Scene& scene_;
    CameraFrame frame_;
    const RayTable& rays_;
    const ColorImager& imager_;
    RayCaster caster_;
    std::vector<uint8_t> staticRgb_;
    std::vector<float> staticZ_;
};
