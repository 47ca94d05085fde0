#pragma once

#include "gl/MeshVertex.h"

// Three vertices in face order; triangles are stored unindexed so each keeps a flat normal.
struct MeshTriangle {
    MeshVertex vertices[3];
};

static_assert(sizeof(MeshTriangle) == 168);
