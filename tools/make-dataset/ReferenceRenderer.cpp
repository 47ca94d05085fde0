/*
 * Renders a view in two passes over shared images. The static pass writes every pixel and records
 * its t in nearest; the figure pass then overwrites those pixels where the figure is closer.
 * ReferenceSink turns each result into colour, label and depth.
 */
#include "tools/make-dataset/ReferenceRenderer.h"

#include <algorithm>
#include <cmath>

#include "tools/make-dataset/ColorImager.h"
#include "tools/make-dataset/RayCaster.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/SurfaceShader.h"

namespace {

struct ReferenceSink {
    const ColorImager* imager;
    ReferenceRenderer::Images* out;
    Vec3 origin;

    void hit(int i, float t, const Primitive& p, const Vec3& d)
    {
        imager->encode(SurfaceShader::shade(p, origin + d * t), &out->rgb[3 * static_cast<size_t>(i)]);
        out->label[i] = static_cast<uint8_t>(p.label());
        // The ray's z component is 1, so t is the depth itself, in metres: 1.25 becomes 1250.
        // Beyond 65.535 m the value is held at 65535 instead of wrapping round.
        out->depthMm[i] = static_cast<uint16_t>(std::min(65535l, std::lround(t * 1000.0f)));
    }
    void miss(int i, const Vec3&) { clear(i); }
    void invalid(int i) { clear(i); }
    void clear(int i)
    {
        uint8_t* c = &out->rgb[3 * static_cast<size_t>(i)];
        c[0] = c[1] = c[2] = 0;
        out->label[i] = static_cast<uint8_t>(SurfaceLabel::Background);
        out->depthMm[i] = 0;
    }
};

} // namespace

void ReferenceRenderer::render(const Scene& scene, const ReferenceView& view, double seconds, Images* images)
{
    const Mat4 projection = view.projectionMatrix();
    const RayTable rays = RayTable::perspective(view.width, view.height, projection(0, 0), projection(1, 1));
    const CameraFrame frame = view.frame();
    const RayCaster caster(scene, frame, rays);
    const size_t pixels = static_cast<size_t>(view.width) * view.height;
    images->rgb.assign(pixels * 3, 0);
    images->label.assign(pixels, 0);
    images->depthMm.assign(pixels, 0);
    std::vector<float> nearest(pixels);
    const ColorImager imager({1, 1, 1});
    const FigurePose pose = scene.figureAt(seconds);

#pragma omp parallel
    {
        ReferenceSink sink{&imager, images, frame.origin};
#pragma omp for schedule(dynamic, 4)
        for (int y = 0; y < view.height; ++y)
            caster.castStatic(y, y + 1, nearest.data(), sink);
#pragma omp for schedule(dynamic, 1)
        // The barrier that ends the loop above is needed: tiles read nearest across 16 rows, which
        // other threads may have filled. Tile rows share no pixels, so the writes need no lock.
        for (int ty = 0; ty < rays.tilesY(); ++ty)
            caster.castFigure(pose, ty, ty + 1, nearest.data(), sink);
    }
}
