/*
 * Draws three arrow meshes with one flat-colour shader. The meshes and the shader are loaded once
 * in the constructor, from paths relative to the working folder, and draw changes just the colour
 * between the arrows.
 */
#include "app/CoordinateAxes.h"

CoordinateAxes::CoordinateAxes()
    : xAxisMesh("./data/model/coordinate_system_x_axis.obj"),
      yAxisMesh("./data/model/coordinate_system_y_axis.obj"),
      zAxisMesh("./data/model/coordinate_system_z_axis.obj"),
      shader("./shader/singleColorShader.vert", "./shader/singleColorShader.frag")
{
}

void CoordinateAxes::draw(const Mat4& projection, const Mat4& view) const
{
    static constexpr float red[4] = {1, 0, 0, 1};
    static constexpr float green[4] = {0, 1, 0, 1};
    static constexpr float blue[4] = {0, 0, 1, 1};

    // The program is made current first, before its uniforms are set.
    shader.use();
    shader.setMat4("projection", projection.data());
    shader.setMat4("view", view.data());
    shader.setMat4("model", Mat4::scale(0.1f).data());
    shader.setVec("color", red, 4);
    xAxisMesh.draw();
    shader.setVec("color", green, 4);
    yAxisMesh.draw();
    shader.setVec("color", blue, 4);
    zAxisMesh.draw();
}
