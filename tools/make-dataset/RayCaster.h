#pragma once

#include <cmath>

#include "tools/make-dataset/CameraFrame.h"
#include "tools/make-dataset/FigurePose.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/Scene.h"

// Casts one ray per pixel of a camera into the scene. The static part (floor, props) is cast
// once per camera; each frame then only casts the figure, in the tiles its parts' bounds reach,
// against the static depth. Results go to a sink:
//   hit(pixel, t, primitive, direction)  nearest surface at origin + direction * t
//   miss(pixel, direction)               nothing (static pass only)
//   invalid(pixel)                       no ray: outside the lens model (static pass only)
// The caster itself is serial; callers split rows among threads.
class RayCaster {
public:
    RayCaster(const Scene& scene, const CameraFrame& frame, const RayTable& rays)
        : scene_(scene), frame_(frame), rays_(rays)
    {
    }

    const CameraFrame& frame() const { return frame_; }
    const RayTable& rays() const { return rays_; }

    // Static surfaces of pixel rows [row0, row1); nearest[pixel] = t, or infinity.
    template <class Sink>
    void castStatic(int row0, int row1, float* nearest, Sink& sink) const
    {
        const int w = rays_.width();
        const float* s = rays_.slopes();
        for (int y = row0; y < row1; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                nearest[i] = INFINITY;
                if (std::isnan(s[2 * i])) {
                    sink.invalid(i);
                    continue;
                }
                const Vec3 d = frame_.ray(s[2 * i], s[2 * i + 1]);
                float t;
                if (const Primitive* p = scene_.traceStatic(frame_.origin, d, INFINITY, &t)) {
                    nearest[i] = t;
                    sink.hit(i, t, *p, d);
                } else {
                    sink.miss(i, d);
                }
            }
    }

    // Figure surfaces in front of `nearest`, in tile rows [tileRow0, tileRow1).
    template <class Sink>
    void castFigure(const FigurePose& pose, int tileRow0, int tileRow1, const float* nearest, Sink& sink) const
    {
        RayTable::Bounds groups[FigurePose::maxGroups];
        RayTable::Bounds all{INFINITY, -INFINITY, INFINITY, -INFINITY};
        for (int g = 0; g < pose.groupCount; ++g) {
            groups[g] = slopeBounds(pose.groups[g].lo, pose.groups[g].hi);
            all = {std::min(all.x0, groups[g].x0), std::max(all.x1, groups[g].x1), std::min(all.y0, groups[g].y0),
                   std::max(all.y1, groups[g].y1)};
        }
        const int w = rays_.width(), h = rays_.height();
        const float* s = rays_.slopes();
        for (int ty = tileRow0; ty < tileRow1; ++ty)
            for (int tx = 0; tx < rays_.tilesX(); ++tx) {
                const RayTable::Bounds& tile = rays_.tile(tx, ty);
                if (!tile.overlaps(all))
                    continue;
                unsigned mask = 0;
                for (int g = 0; g < pose.groupCount; ++g)
                    if (tile.overlaps(groups[g]))
                        mask |= 1u << g;
                if (!mask)
                    continue;
                const int y1 = std::min(h, (ty + 1) * RayTable::tileSize);
                const int x1 = std::min(w, (tx + 1) * RayTable::tileSize);
                for (int y = ty * RayTable::tileSize; y < y1; ++y)
                    for (int x = tx * RayTable::tileSize; x < x1; ++x) {
                        const int i = y * w + x;
                        const float sx = s[2 * i], sy = s[2 * i + 1];
                        if (std::isnan(sx))
                            continue;
                        float best = nearest[i];
                        const Primitive* hit = nullptr;
                        const Vec3 d = frame_.ray(sx, sy);
                        for (unsigned m = mask; m; m &= m - 1) {
                            const int g = __builtin_ctz(m);
                            if (!groups[g].contains(sx, sy))
                                continue;
                            const FigurePose::Group& group = pose.groups[g];
                            for (int k = group.first; k < group.first + group.count; ++k) {
                                float t;
                                if (pose.primitives[k].intersect(frame_.origin, d, best, &t)) {
                                    best = t;
                                    hit = &pose.primitives[k];
                                }
                            }
                        }
                        if (hit)
                            sink.hit(i, best, *hit, d);
                    }
            }
    }

    // Slope rectangle that holds the image of a world box; everything when the box reaches
    // behind the camera. The image of a convex solid lies in the hull of its corners' images.
    RayTable::Bounds slopeBounds(const Vec3& lo, const Vec3& hi) const
    {
        RayTable::Bounds b{INFINITY, -INFINITY, INFINITY, -INFINITY};
        const Mat3 inverse = inverseAxes();
        for (int c = 0; c < 8; ++c) {
            const Vec3 corner{c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
            const Vec3 p = inverse * (corner - frame_.origin);
            if (!(p.z > 1e-3f))
                return {-INFINITY, INFINITY, -INFINITY, INFINITY};
            b.x0 = std::min(b.x0, p.x / p.z);
            b.x1 = std::max(b.x1, p.x / p.z);
            b.y0 = std::min(b.y0, p.y / p.z);
            b.y1 = std::max(b.y1, p.y / p.z);
        }
        constexpr float margin = 1e-4f; // rounding of the inverse
        return {b.x0 - margin, b.x1 + margin, b.y0 - margin, b.y1 + margin};
    }

private:
    Mat3 inverseAxes() const;

    const Scene& scene_;
    CameraFrame frame_;
    const RayTable& rays_;
};
