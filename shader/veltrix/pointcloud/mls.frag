#version 330 core
// Moving least squares in image space, edge-aware.
//
// Neighbourhood: a sunflower pattern of up to 32 taps (plus the pixel itself) in a disc whose
// radius is the smallest of kernelRadius pixels, the image footprint of 2.5 * p_h around the
// point, and the distance to the nearest edge (edge proximity) plus two pixels, so the
// kernel neither reaches past a silhouette nor into rejected regions.
// Weights: a Gaussian of the image distance, sigma = kernelRadius * kernelSpread / 2, times
// the MLS Gaussian exp(-|q - p|^2 / p_h^2) of the 3D distance, which gives points across a
// depth discontinuity no weight at all.
// Fit: inverse depth as a function of the ray slopes (u, v) = (x/z, y/z), by weighted least
// squares, as c + a u + b v + k (u u + v v): a plane alone sets a point on a rounded surface
// (limbs, heads) behind it, at the surface's mean over the disc, which shrinks every outline
// that another view sees across that surface (by about a pixel on generated scenes); over a
// symmetric disc the curvature term takes that bias out exactly. Exact for planes and
// spheres; the sensor's noise lies along the rays. The point moves along its own ray onto
// the fit, so the grid stays a grid.
// Outlines: one camera's mesh ends at its outermost sample, on average half a pixel short of
// the true outline, but the merged image shows the outermost of the cameras that see an
// outline, which on average ends 1 / (n + 1) pixels short for n such cameras. So a point
// whose row or column ends at it (the next pixel on one side missing, rejected or across a
// depth jump, the other on its surface) moves outward by a quarter of a pixel, its ray and
// its depth extrapolated from that inner neighbour's (0.23 along a diagonal): about two
// cameras see each outline. The depth follows the surface: at the rim of a rounded surface
// it turns away from the camera, and a point pushed out at its own depth would float in front
// of it, beyond the outline that other views see there (on generated scenes with clean depth
// that drew 0.21 of the one-pixel background ring around objects, along the surface 0.12,
// with as many holes; the naive mesh 0.12). 4 + 4 reads, only for points within 2.5 pixels
// of an edge, the edge distances being good to about a pixel.
// Rejected and missing points are written as (0, 0, 0).
uniform sampler2D pointCloud;
uniform sampler2D edgeProximity;
uniform float kernelRadius;
uniform float kernelSpread;
uniform float p_h;

layout(location = 0) out vec4 outVertex;

const int maxTaps = 32;
const float goldenAngle = 2.39996323;
// Angle between neighbouring depth pixels (about 0.0020 rad in the 640 x 576 mode).
const float pixelAngle = 0.002;
// Edge proximity is 0.99 * (1 - d / 10).
const float proximityRadius = 10.0;
// Outward shift of an outline point, in pixels along its row or column, and the share of it
// on each axis where a row and a column both end there (0.23 pixel along the diagonal).
const float outlinePush = 0.25;
// Damping of the curvature term, relative to the total weight: it keeps the term from
// fitting the noise of a narrow disc (near edges) and of noisy depth (on generated scenes
// with sensor faults, 0.02 drew 0.49 of the background ring around objects, 0.05 0.48, at
// the same PSNR with clean depth within 0.04 dB).
const float curvatureRidge = 0.05;
const float diagonalPush = 0.65;

bool discontinuous(vec3 a, vec3 b)
{
    return distance(a, b) > 0.012 * min(a.z, b.z) + 0.005;
}

// The pixel's ray, moved outward where its row or column ends at it, and in depthShift how
// far its depth moves with it.
vec2 outlineRay(ivec2 pixel, ivec2 size, vec3 p, out float depthShift)
{
    vec2 ray = p.xy / p.z;
    vec2 shift = vec2(0.0);
    depthShift = 0.0;
    int axes = 0;
    for (int axis = 0; axis < 2; ++axis) {
        ivec2 step = axis == 0 ? ivec2(1, 0) : ivec2(0, 1);
        bool onSurface[2];
        vec2 neighbourRay[2];
        float neighbourDepth[2];
        for (int side = 0; side < 2; ++side) {
            ivec2 q = pixel + (side == 0 ? step : -step);
            bool inside = all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size));
            ivec2 c = clamp(q, ivec2(0), size - 1);
            vec3 point = texelFetch(pointCloud, c, 0).xyz;
            onSurface[side] = inside && point.z > 0.0 && texelFetch(edgeProximity, c, 0).r <= 0.995 &&
                              !discontinuous(p, point);
            neighbourRay[side] = point.xy / max(point.z, 1e-6);
            neighbourDepth[side] = point.z;
        }
        if (onSurface[0] != onSurface[1]) {
            shift += outlinePush * (ray - neighbourRay[onSurface[0] ? 0 : 1]);
            depthShift += outlinePush * (p.z - neighbourDepth[onSurface[0] ? 0 : 1]);
            ++axes;
        }
    }
    depthShift *= axes == 2 ? diagonalPush : 1.0;
    return ray + (axes == 2 ? diagonalPush : 1.0) * shift;
}

void main()
{
    ivec2 size = textureSize(pointCloud, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(pointCloud, pixel, 0).xyz;
    float proximity = texelFetch(edgeProximity, pixel, 0).r;
    if (!(p.z > 0.0) || proximity > 0.995) {
        outVertex = vec4(0.0);
        return;
    }

    float h = max(p_h, 1e-4);
    float edgeDistance = proximityRadius * (1.0 - proximity / 0.99);
    float footprint = 2.5 * h / (p.z * pixelAngle);
    float radius = min(min(kernelRadius, footprint), edgeDistance + 2.0);
    float depthShift = 0.0;
    vec2 finalRay = edgeDistance < 2.5 ? outlineRay(pixel, size, p, depthShift) : p.xy / p.z;
    if (radius < 1.0) {
        outVertex = vec4(finalRay * (p.z + depthShift), p.z + depthShift, 1.0);
        return;
    }
    float sigma = max(kernelRadius * kernelSpread * 0.5, 0.5);
    int taps = int(clamp(3.14159 * radius * radius, 8.0, float(maxTaps)));

    vec2 ray = p.xy / p.z;
    float inverseDepth = 1.0 / p.z;
    // Slopes scaled to about +-1 over the disc keep the normal equations well conditioned.
    float scale = 1.0 / (pixelAngle * radius);
    // Normal equations of the fit q = c + a u + b v + k (u u + v v) (q: inverse depth minus the
    // centre's), the centre itself with weight 1. The curvature term takes out the bias of a
    // plane fit, which on a rounded surface (limbs, heads) sets the point behind the surface
    // (the surface's mean over the disc) and so shrinks every outline that a view sees across
    // such a surface; over a symmetric disc the isotropic term removes that bias exactly.
    mat4 normal = mat4(0.0);
    normal[0][0] = 1.0;
    vec4 right = vec4(0.0);
    for (int k = 0; k < taps; ++k) {
        float r = radius * sqrt((float(k) + 0.5) / float(taps));
        float a = float(k) * goldenAngle;
        ivec2 offset = ivec2(round(vec2(cos(a), sin(a)) * r));
        ivec2 qPixel = pixel + offset;
        if (any(lessThan(qPixel, ivec2(0))) || any(greaterThanEqual(qPixel, size)))
            continue;
        vec3 q = texelFetch(pointCloud, qPixel, 0).xyz;
        if (!(q.z > 0.0))
            continue;
        vec3 delta = q - p;
        float w = exp(-dot(vec2(offset), vec2(offset)) / (2.0 * sigma * sigma) - dot(delta, delta) / (h * h));
        float u = (q.x / q.z - ray.x) * scale, v = (q.y / q.z - ray.y) * scale;
        vec4 basis = vec4(1.0, u, v, u * u + v * v);
        normal += outerProduct(w * basis, basis);
        right += (w * (1.0 / q.z - inverseDepth)) * basis;
    }

    normal[3][3] += curvatureRidge * normal[0][0];
    float sw = normal[0][0], su = normal[0][1], sv = normal[0][2], suu = normal[1][1], suv = normal[1][2],
          svv = normal[2][2], sq = right.x, suq = right.y, svq = right.z;
    float c;
    float planeDet = suu * (svv * sw - sv * sv) - suv * (suv * sw - sv * su) + su * (suv * sv - svv * su);
    if (abs(determinant(normal)) > 1e-6 * sw * sw * sw * sw) {
        c = (inverse(normal) * right).x;
    } else if (abs(planeDet) > 1e-4 * sw * sw * sw) {
        // Too few or too narrow a spread of neighbours for the curvature: a plane,
        // [suu suv su; suv svv sv; su sv sw] (a, b, c) = (suq, svq, sq) solved for c.
        float detC = suu * (svv * sq - svq * sv) - suv * (suv * sq - svq * su) + suq * (suv * sv - svv * su);
        c = detC / planeDet;
    } else {
        // Too few or collinear neighbours for a plane: the weighted mean.
        c = sq / sw;
    }
    float z = 1.0 / (inverseDepth + c);
    // Never farther than the kernel's own reach from the measurement.
    z = clamp(z, p.z - 2.0 * h, p.z + 2.0 * h) + depthShift;
    outVertex = vec4(finalRay * z, z, 1.0);
}
