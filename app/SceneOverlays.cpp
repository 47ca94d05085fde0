#include "app/SceneOverlays.h"

#include "gl/GLStateScope.h"

void SceneOverlays::draw(const Mat4& projection, const Mat4& view, const PointCloudSet& clouds) const
{
    // Drawn over whatever technique came before, in the state they were always drawn in after
    // the default one: depth tested, back faces culled, opaque.
    const GLStateScope leaveAsFound;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    const float red[4] = {1, 0, 0, 1};
    const float yellow[4] = {1, 0.85f, 0, 1};
    for (const auto& cloud : clouds) {
        if (!cloud)
            continue;
        overlayShader.use();
        overlayShader.setMat4("projection", projection.data());
        overlayShader.setMat4("view", view.data());
        // The model is shrunk in the camera's own frame, then placed by the camera's pose.
        const Mat4 model = cloud->modelMatrix * Mat4::scale(0.05f);
        overlayShader.setMat4("model", model.data());
        overlayShader.setVec("color", red, 4);
        cameraModel.draw();
        // The axis model is 10 cm long at scale 0.1: three times that points the way.
        const Mat4 direction = cloud->modelMatrix * Mat4::scale(0.3f);
        overlayShader.setMat4("model", direction.data());
        overlayShader.setVec("color", yellow, 4);
        viewDirectionModel.draw();
    }
    axes.draw(projection, view);
}
