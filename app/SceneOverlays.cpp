#include "app/SceneOverlays.h"

void SceneOverlays::draw(const Mat4& projection, const Mat4& view, const PointCloudSet& clouds) const
{
    const float red[4] = {1, 0, 0, 1};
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
    }
    axes.draw(projection, view);
}
