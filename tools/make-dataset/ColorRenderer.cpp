/*
 * Renders colour frames as a fixed background plus the moving figure. prepareStatic has to run
 * first: it leaves the background's colours and centre-ray depths, which render copies from and
 * casts the figure against. During that cast a sink notes which solid owns each pixel, and pixels
 * where the owner changes are then computed again with several rays. A frame's working data lives
 * in the caller's Scratch, so threads with their own scratch and picture can share one renderer.
 */
#include "tools/make-dataset/ColorRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/make-dataset/SurfaceShader.h"

namespace {

// The centres of the pixel's four quarters.
constexpr float offsets[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {-0.25f, 0.25f}, {0.25f, 0.25f}};

// Records the figure's hits: colour, owner, and the rectangle they cover.
struct FigureSink {
    const ColorImager* imager;
    uint8_t* rgb;
    uint8_t* owner;
    // Start of the pose's primitives; the distance from here turns a primitive's address into its
    // index.
    const Primitive* first;
    Vec3 origin;
    int width;
    // An empty rectangle: the first hit replaces all four limits, and x1 still at -1 means the
    // figure was not hit.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;

    void hit(int i, float t, const Primitive& p, const Vec3& d)
    {
        imager->encode(SurfaceShader::shade(p, origin + d * t), rgb + 3 * static_cast<size_t>(i));
        // The shift by one keeps 0 for the static scene, so primitive 0 is stored as 1. A byte has
        // room for 255 primitives.
        owner[i] = static_cast<uint8_t>(1 + (&p - first));
        const int x = i % width, y = i / width;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

} // namespace

ColorRenderer::ColorRenderer(const Scene& scene, const CameraFrame& frame, const RayTable& rays,
                             const ColorImager& imager)
    : scene_(scene), frame_(frame), rays_(rays), imager_(imager), caster_(scene, frame, rays)
{
}

bool ColorRenderer::subRay(int x, int y, float dx, float dy, float* sx, float* sy) const
{
    const int w = rays_.width(), h = rays_.height();
    const float* s = rays_.slopes();
    auto at = [&](int px, int py) { return s + 2 * (static_cast<size_t>(py) * w + px); };
    const float* c = at(x, y);
    // Steps towards the neighbours on the side of the offset; the lens is smooth at this scale.
    const int nx = dx < 0 ? std::max(0, x - 1) : std::min(w - 1, x + 1);
    const int ny = dy < 0 ? std::max(0, y - 1) : std::min(h - 1, y + 1);
    const float* ex = at(nx, y);
    const float* ey = at(x, ny);
    // NaN slopes mark pixels without a ray. A missing neighbour leaves no step to interpolate
    // with, so the sample is refused.
    if (std::isnan(c[0]) || std::isnan(ex[0]) || std::isnan(ey[0]))
        return false;
    // For dx = -0.25 the neighbour is x - 1 and the weight 0.25, a quarter of the way there. At
    // the image border the neighbour is clamped to the pixel itself and that shift is dropped.
    const float fx = nx == x ? 0.0f : std::abs(dx), fy = ny == y ? 0.0f : std::abs(dy);
    *sx = c[0] + (ex[0] - c[0]) * fx + (ey[0] - c[0]) * fy;
    *sy = c[1] + (ex[1] - c[1]) * fx + (ey[1] - c[1]) * fy;
    return true;
}

// t holds the nearest distance so far and limits each further intersection, so the order of the
// parts does not matter. A null pose gives the static scene alone; groups is read only with a
// pose.
Vec3 ColorRenderer::radiance(float sx, float sy, const FigurePose* pose, const RayTable::Bounds* groups) const
{
    const Vec3 d = frame_.ray(sx, sy);
    float t = INFINITY;
    const Primitive* hit = scene_.traceStatic(frame_.origin, d, INFINITY, &t);
    if (pose)
        for (int g = 0; g < pose->groupCount; ++g) {
            // Skips all primitives of a group when the ray passes outside the group's slope
            // rectangle.
            if (!groups[g].contains(sx, sy))
                continue;
            const FigurePose::Group& group = pose->groups[g];
            for (int k = group.first; k < group.first + group.count; ++k) {
                float tk;
                if (pose->primitives[k].intersect(frame_.origin, d, t, &tk)) {
                    t = tk;
                    hit = &pose->primitives[k];
                }
            }
        }
    return hit ? SurfaceShader::shade(*hit, frame_.origin + d * t) : SurfaceShader::background(d);
}

// Averages linear radiance, before the gamma is applied. The sum is divided by the rays that
// exist, so a pixel at the lens's edge with two valid rays is not darkened.
Vec3 ColorRenderer::supersampled(int x, int y, const FigurePose* pose, const RayTable::Bounds* groups) const
{
    Vec3 sum;
    int n = 0;
    for (const auto& o : offsets) {
        float sx, sy;
        if (!subRay(x, y, o[0], o[1], &sx, &sy))
            continue;
        sum += radiance(sx, sy, pose, groups);
        ++n;
    }
    // All four rays can fail while the centre is valid, when neighbours have no ray; the centre
    // ray then stands in. Without it the pixel is black.
    if (n == 0) {
        const float* s = rays_.slopes() + 2 * (static_cast<size_t>(y) * rays_.width() + x);
        return std::isnan(s[0]) ? Vec3{} : radiance(s[0], s[1], pose, groups);
    }
    return sum * (1.0f / static_cast<float>(n));
}

void ColorRenderer::prepareStatic()
{
    const int w = rays_.width(), h = rays_.height();
    staticRgb_.assign(static_cast<size_t>(w) * h * 3, 0);
    staticZ_.assign(static_cast<size_t>(w) * h, INFINITY);
    // Depth of the centre ray, against which the figure is cast each frame.
    struct NoColour {
        void hit(int, float, const Primitive&, const Vec3&) {}
        void miss(int, const Vec3&) {}
        void invalid(int) {}
    };
#pragma omp parallel
    {
        NoColour none;
#pragma omp for schedule(dynamic, 4)
        for (int y = 0; y < h; ++y) {
            // Only the depth is wanted from this cast. Each row is written by one thread, so the
            // shared buffers need no lock.
            caster_.castStatic(y, y + 1, staticZ_.data(), none);
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (std::isnan(rays_.slopes()[2 * i]))
                    continue;
                imager_.encode(supersampled(x, y, nullptr, nullptr), &staticRgb_[3 * i]);
            }
        }
    }
}

void ColorRenderer::render(const FigurePose& pose, uint8_t* rgb, Scratch& scratch) const
{
    const int w = rays_.width(), h = rays_.height();
    const size_t pixels = static_cast<size_t>(w) * h;
    std::memcpy(rgb, staticRgb_.data(), pixels * 3);
    scratch.owner.assign(pixels, 0);
    FigureSink sink{&imager_, rgb, scratch.owner.data(), pose.primitives.data(), frame_.origin, w};
    caster_.castFigure(pose, 0, rays_.tilesY(), staticZ_.data(), sink);
    // No hit means that the copied background is already the finished picture.
    if (sink.x1 < 0)
        return;

    // Outlines: pixels whose neighbour shows another solid.
    const uint8_t* owner = scratch.owner.data();
    scratch.edges.clear();
    // One pixel wider on each side, because background pixels that touch the figure are outlines
    // too.
    const int x0 = std::max(0, sink.x0 - 1), x1 = std::min(w - 1, sink.x1 + 1);
    const int y0 = std::max(0, sink.y0 - 1), y1 = std::min(h - 1, sink.y1 + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t o = owner[i];
            // Both sides of a border are taken: owners 0 and 3 next to each other put both pixels
            // on the list.
            if ((x > 0 && owner[i - 1] != o) || (x + 1 < w && owner[i + 1] != o) || (y > 0 && owner[i - w] != o) ||
                (y + 1 < h && owner[i + w] != o))
                scratch.edges.push_back(static_cast<int>(i));
        }
    // The bounds depend only on the pose, so they are worked out once for all outline pixels.
    RayTable::Bounds groups[FigurePose::maxGroups];
    for (int g = 0; g < pose.groupCount; ++g)
        groups[g] = caster_.slopeBounds(pose.groups[g].lo, pose.groups[g].hi);
    for (const int i : scratch.edges)
        imager_.encode(supersampled(i % w, i / w, &pose, groups), rgb + 3 * static_cast<size_t>(i));
}
