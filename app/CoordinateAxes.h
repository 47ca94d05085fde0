#pragma once

#include "gl/GLMesh.h"
#include "gl/Mat4.h"
#include "gl/Shader.h"

// The world's x, y and z axes at the origin as red, green and blue arrows (10 cm each).
// Needs the GL context current for its whole life.
class CoordinateAxes {
public:
    CoordinateAxes();

    // Draws with the caller's projection and view; sets only its program and uniforms.
    void draw(const Mat4& projection, const Mat4& view) const;

private:
    // Declared in construction order; C++ destroys in reverse, so the shader goes first,
    // then the z, y and x meshes.
    GLMesh xAxisMesh;
    GLMesh yAxisMesh;
    GLMesh zAxisMesh;
    Shader shader;
};
