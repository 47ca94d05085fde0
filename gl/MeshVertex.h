#pragma once

#include <cstddef>

// One vertex exactly as it sits in a GLMesh vertex buffer (attribute locations 0 to 3).
struct MeshVertex {
    float position[4] = {0, 0, 0, 1};
    float normal[4] = {0, 0, 0, 0};
    float color[4] = {0, 0, 0, 1};
    float texCoord[2] = {0, 0};
};

static_assert(sizeof(MeshVertex) == 56);
static_assert(offsetof(MeshVertex, position) == 0);
static_assert(offsetof(MeshVertex, normal) == 16);
static_assert(offsetof(MeshVertex, color) == 32);
static_assert(offsetof(MeshVertex, texCoord) == 48);
