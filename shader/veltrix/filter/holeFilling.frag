#version 330 core
// Hole filling. A pixel without depth looks along four lines through it (row, column, both
// diagonals) for the first valid pixel on each side, at most three pixels away. Of the pairs
// that enclose it and lie on one surface (no depth jump between them), the shortest wins: its
// inverse depths are interpolated linearly (exact for planes), and the point is rebuilt along
// the pixel's own ray from the lookup table (x = rx * z, y = ry * z). The colour is copied from
// the nearer side, which also keeps encoded colour-image coordinates valid. Gaps that no pair
// encloses (silhouettes, open borders, pixels without a ray) stay empty.
uniform sampler2D inputVertices;
uniform sampler2D inputColors;
uniform sampler2D lookupImageTo3D;

layout(location = 0) out vec4 outVertex;
layout(location = 1) out vec4 outColor;

const int maxGap = 3;

// Farther apart than a surface at about 80 degrees to the ray would be, plus noise.
bool discontinuous(float za, float zb, float pixels)
{
    return abs(za - zb) > pixels * (0.012 * min(za, zb) + 0.005);
}

void main()
{
    ivec2 size = textureSize(inputVertices, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(inputVertices, pixel, 0);
    if (p.z > 0.0) {
        outVertex = p;
        outColor = texelFetch(inputColors, pixel, 0);
        return;
    }
    outVertex = vec4(0.0);
    outColor = vec4(0.0);

    const ivec2 directions[4] = ivec2[4](ivec2(1, 0), ivec2(0, 1), ivec2(1, 1), ivec2(1, -1));
    // Per line and side: distance to the first valid pixel (0 = none yet), its depth and ray.
    ivec4 distA = ivec4(0), distB = ivec4(0);
    vec4 zA = vec4(0.0), zB = vec4(0.0);
    vec2 rayA[4], rayB[4];
    for (int step = 1; step <= maxGap; ++step) {
        for (int d = 0; d < 4; ++d) {
            ivec2 a = pixel + directions[d] * step, b = pixel - directions[d] * step;
            if (distA[d] == 0 && all(greaterThanEqual(a, ivec2(0))) && all(lessThan(a, size))) {
                vec3 q = texelFetch(inputVertices, a, 0).xyz;
                if (q.z > 0.0) {
                    distA[d] = step;
                    zA[d] = q.z;
                    rayA[d] = q.xy / q.z;
                }
            }
            if (distB[d] == 0 && all(greaterThanEqual(b, ivec2(0))) && all(lessThan(b, size))) {
                vec3 q = texelFetch(inputVertices, b, 0).xyz;
                if (q.z > 0.0) {
                    distB[d] = step;
                    zB[d] = q.z;
                    rayB[d] = q.xy / q.z;
                }
            }
        }
    }

    int best = -1;
    float bestScore = 1e9;
    for (int d = 0; d < 4; ++d) {
        if (distA[d] == 0 || distB[d] == 0)
            continue;
        float span = float(distA[d] + distB[d]) * (d < 2 ? 1.0 : 1.41421356);
        if (discontinuous(zA[d], zB[d], span))
            continue;
        // Shorter spans first; among equal spans the flatter pair.
        float score = span + abs(zA[d] - zB[d]) / (0.012 * min(zA[d], zB[d]) + 0.005) / span;
        if (score < bestScore) {
            bestScore = score;
            best = d;
        }
    }
    if (best < 0)
        return;

    vec2 ray = texelFetch(lookupImageTo3D, pixel, 0).xy;
    if (isnan(ray.x) || isnan(ray.y))
        return;
    float da = float(distA[best]), db = float(distB[best]);
    // The tables go up once per renderer; a later dataset's lens may differ. Where the
    // table disagrees with the rays of the enclosing pair by more than a few pixels, the
    // interpolated ray is the better one.
    vec2 between = (rayA[best] * db + rayB[best] * da) / (da + db);
    if (distance(ray, between) > 0.01)
        ray = between;
    float inverseDepth = (db / zA[best] + da / zB[best]) / (da + db);
    float z = 1.0 / inverseDepth;
    outVertex = vec4(ray * z, z, 1.0);
    ivec2 source = distA[best] <= distB[best] ? pixel + directions[best] * distA[best]
                                              : pixel - directions[best] * distB[best];
    outColor = texelFetch(inputColors, source, 0);
}
