#pragma once

#include <array>

#include "tools/make-dataset/Primitive.h"

// The figure at one moment: its solids in world coordinates, grouped by body part so that a
// ray only meets the parts whose bounds it passes.
struct FigurePose {
    static constexpr int maxPrimitives = 40;
    static constexpr int maxGroups = 8;

    struct Group {
        int first = 0, count = 0;
        Vec3 lo, hi; // world-space bounds of the group's solids
    };

    std::array<Primitive, maxPrimitives> primitives{};
    std::array<Group, maxGroups> groups{};
    int primitiveCount = 0;
    int groupCount = 0;
    Vec3 lo, hi; // bounds of the whole figure

    // Signed distance to the nearest of the figure's surfaces.
    float distance(const Vec3& point) const;
};
