#pragma once

#include <cstdint>
#include <vector>

#include "tools/make-dataset/ReferenceView.h"
#include "tools/make-dataset/Scene.h"

// The true image of the scene from an orbit-camera view, pixel for pixel where the viewer's
// 3D viewport shows it: colour (display values, no camera gains; black where nothing is),
// label (SurfaceLabel) and view-space depth in millimetres (0 where nothing is).
class ReferenceRenderer {
public:
    struct Images {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> label;
        std::vector<uint16_t> depthMm;
    };

    static void render(const Scene& scene, const ReferenceView& view, double seconds, Images* images);
};
