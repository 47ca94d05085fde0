#version 330 core
// Free space, one value per camera pixel: which of the pixel's grid edges (to its neighbours
// at (+1, 0), (0, +1), (+1, +1) and (-1, +1), bits 1, 2, 4 and 8, over 255) run through space
// that another camera sees through. Two surfaces at similar depth side by side in this
// camera's image (a hand before a hip) are joined by grid triangles that span the gap between
// them; the depth jump is too small to cut them, but a camera that looks into the gap
// measures something clearly farther along its ray than the edge's midpoint, which a real
// surface there would have hidden. The mesh pass cuts a flagged edge as it cuts a depth jump.
//
// Clear evidence only, since a real thin surface must stay: the four depth pixels around the
// midpoint's image in the other camera must all hold a point, all farther than the midpoint
// by more than the merge's tolerance for one surface (3 cm + 1 % of the depth). Missing
// depth, a surface nearer than the midpoint (hiding it) or a point outside the other camera's
// image is no evidence.
//
// Only edges longer than a surface at about 60 degrees to the ray would make, and short of a
// depth jump, are tested, so on the smooth part of a surface and along silhouettes nothing is
// read beyond the camera's own points. The other camera's pixel is found from a pinhole
// fitted to its lookup table, refined by two fixed-point steps on the table itself
// (bilinear). Reads: 5 per pixel, and up to 12 per other camera for each tested edge.
uniform sampler2D vertices; // this camera's smoothed points, (0, 0, 0) where missing
uniform mat4 model;
uniform int self;
uniform int isCameraActive[7];
// Every camera's points as filtered, before clipping: what lies past the clip box (the floor)
// is evidence too.
uniform sampler2D points[7];
uniform sampler2D lookup[7];
uniform mat4 worldToCamera[7];
uniform vec4 pinhole[7]; // fx, fy, cx, cy in texel indices

layout(location = 0) out vec4 outFlags;

ivec2 size;

vec2 rayAt(sampler2D table, vec2 texel)
{
    vec2 base = clamp(floor(texel), vec2(0.0), vec2(size - 2));
    vec2 f = clamp(texel - base, 0.0, 1.0);
    ivec2 b = ivec2(base);
    vec2 r00 = texelFetch(table, b, 0).xy, r10 = texelFetch(table, b + ivec2(1, 0), 0).xy;
    vec2 r01 = texelFetch(table, b + ivec2(0, 1), 0).xy, r11 = texelFetch(table, b + ivec2(1, 1), 0).xy;
    return mix(mix(r00, r10, f.x), mix(r01, r11, f.x), f.y);
}

// True when camera j clearly sees past the world point.
bool seenThrough(sampler2D table, sampler2D depthPoints, mat4 toCamera, vec4 intrinsics, vec3 world)
{
    vec3 q = (toCamera * vec4(world, 1.0)).xyz;
    // A camera without a lookup table has no pinhole either.
    if (intrinsics.x == 0.0 || !(q.z > 0.1))
        return false;
    vec2 ray = q.xy / q.z;
    vec2 texel = intrinsics.xy * ray + intrinsics.zw;
    for (int k = 0; k < 2; ++k) {
        if (any(lessThan(texel, vec2(0.0))) || any(greaterThan(texel, vec2(size - 1))))
            return false;
        vec2 found = rayAt(table, texel);
        if (any(isnan(found)))
            return false;
        texel += intrinsics.xy * (ray - found);
    }
    if (any(lessThan(texel, vec2(0.0))) || any(greaterThan(texel, vec2(size - 1))))
        return false;
    ivec2 b = clamp(ivec2(floor(texel)), ivec2(0), size - 2);
    float limit = q.z + 0.03 + 0.01 * q.z;
    float z00 = texelFetch(depthPoints, b, 0).z, z10 = texelFetch(depthPoints, b + ivec2(1, 0), 0).z;
    float z01 = texelFetch(depthPoints, b + ivec2(0, 1), 0).z, z11 = texelFetch(depthPoints, b + ivec2(1, 1), 0).z;
    return min(min(z00, z10), min(z01, z11)) > limit;
}

bool inFreeSpace(vec3 world)
{
    bool through = false;
#define CAMERA(j)                                                                                   \
    if (!through && j != self && isCameraActive[j] == 1)                                            \
        through = seenThrough(lookup[j], points[j], worldToCamera[j], pinhole[j], world);
    CAMERA(0) CAMERA(1) CAMERA(2) CAMERA(3) CAMERA(4) CAMERA(5) CAMERA(6)
    return through;
}

void main()
{
    size = textureSize(vertices, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(vertices, pixel, 0).xyz;
    const ivec2 steps[4] = ivec2[4](ivec2(1, 0), ivec2(0, 1), ivec2(1, 1), ivec2(-1, 1));
    const float lengths[4] = float[4](1.0, 1.0, 1.41421356, 1.41421356);
    int flags = 0;
    if (p.z > 0.0) {
        for (int k = 0; k < 4; ++k) {
            ivec2 other = pixel + steps[k];
            if (any(lessThan(other, ivec2(0))) || any(greaterThanEqual(other, size)))
                continue;
            vec3 q = texelFetch(vertices, other, 0).xyz;
            // Longer than about twice the step of a surface facing the camera (0.002 rad per
            // pixel), and short of the depth jump that the mesh pass cuts anyway.
            float z = min(p.z, q.z), length = distance(p, q);
            if (!(q.z > 0.0) || length < lengths[k] * (0.004 * z + 0.002) || length > lengths[k] * (0.012 * z + 0.005))
                continue;
            if (inFreeSpace((model * vec4(0.5 * (p + q), 1.0)).xyz))
                flags += 1 << k;
        }
    }
    outFlags = vec4(float(flags) / 255.0, 0.0, 0.0, 1.0);
}
