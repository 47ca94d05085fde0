#pragma once

#include "app/CoordinateAxes.h"
#include "gl/GLMesh.h"
#include "gl/Mat4.h"
#include "gl/Shader.h"
#include "source/OrganizedPointCloud.h"

// The helpers drawn over the clouds: a small red camera model at every camera's pose and the
// world's axes at the origin. Needs the GL context current for its whole life. Sets the state
// it draws in itself and leaves the caller's as it found it.
class SceneOverlays {
public:
    GLMesh cameraModel{"./data/model/camera.obj"};
    // Drawn along each camera's axis, so a marker shows which way its camera looks.
    GLMesh viewDirectionModel{"./data/model/coordinate_system_z_axis.obj"};
    Shader overlayShader{"./shader/singleColorShader.vert", "./shader/singleColorShader.frag"};
    CoordinateAxes axes;

    void draw(const Mat4& projection, const Mat4& view, const PointCloudSet& clouds) const;
};
