#include "tools/make-dataset/RayCaster.h"

// General 3 x 3 inverse: the axes of a model matrix are close to, not exactly, a rotation.
Mat3 RayCaster::inverseAxes() const
{
    const Mat3& m = frame_.axes;
    const Vec3 r0 = cross(m.c1, m.c2), r1 = cross(m.c2, m.c0), r2 = cross(m.c0, m.c1);
    const float det = dot(m.c0, r0);
    const float inv = det != 0 ? 1.0f / det : 0.0f;
    // Rows of the inverse are r0, r1, r2 (scaled); store them as columns of the transpose.
    return Mat3{r0 * inv, r1 * inv, r2 * inv}.transposed();
}
