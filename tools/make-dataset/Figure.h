#pragma once

#include "tools/make-dataset/FigurePose.h"

// A person of about 1.7 m built from capsules and ellipsoids: head, torso, arms with palms and
// 2 cm fingers, legs with feet. It walks a circle of `walkRadius` around the origin and waves its
// right hand; the motion depends on time only, so every camera sees the same figure.
class Figure {
public:
    static constexpr float walkRadius = 0.45f;
    static constexpr float lapSeconds = 8.0f; // one circle
    static constexpr float gaitHz = 0.8f;     // full gait cycles per second
    static constexpr float waveHz = 1.6f;

    FigurePose pose(double seconds) const;
};
