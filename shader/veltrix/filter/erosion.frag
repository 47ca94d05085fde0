#version 330 core
// Erosion as a rank filter: a point survives as measured when at least three of its eight
// neighbours are points of its own surface (present, and no farther away than a surface at
// about 80 degrees to the ray allows). This singles out what no surface around supports:
// isolated points, corners, spurs and lines one pixel thin, and the mixed ("flying") depths
// a time-of-flight sensor reports between a foreground and a background, since such a depth
// matches neither side. A straight border keeps its rim (its five inner neighbours match),
// so surfaces do not shrink by a pixel at every silhouette; asking for more than three
// neighbours peeled ragged but real rims (more holes, lower PSNR on generated scenes).
// A point that fails is repaired rather than dropped where two opposite neighbours lie on one
// surface (a mixed depth inside a rim, a thin line): it is rebuilt on its own ray at their
// interpolated inverse depth, the pair nearest its measured depth winning; otherwise it goes.
// Repairing keeps rims whole where the sensor mixed every few samples (fewer holes in the
// merged outlines). Neighbours beyond the image border count as present. 9 reads per point,
// 1 per empty pixel.
uniform sampler2D inputVertices;

layout(location = 0) out vec4 outVertex;

const int minimumNeighbours = 3;

bool discontinuous(vec3 a, vec3 b, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(a.z, b.z) + 0.005);
}

void main()
{
    ivec2 last = textureSize(inputVertices, 0) - 1;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(inputVertices, pixel, 0);
    if (!(p.z > 0.0)) {
        outVertex = vec4(0.0);
        return;
    }
    vec3 q[9];
    int same = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            vec3 n = texelFetch(inputVertices, clamp(pixel + ivec2(dx, dy), ivec2(0), last), 0).xyz;
            q[(dy + 1) * 3 + dx + 1] = n;
            same += n.z > 0.0 && !discontinuous(p.xyz, n, (dx != 0 && dy != 0) ? 1.41421356 : 1.0) ? 1 : 0;
        }
    if (same >= minimumNeighbours) {
        outVertex = p;
        return;
    }
    // Opposite neighbours: left and right, below and above, and the two diagonals.
    const ivec2 pairs[4] = ivec2[4](ivec2(3, 5), ivec2(1, 7), ivec2(0, 8), ivec2(2, 6));
    float best = 1e30, bestZ = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec3 a = q[pairs[k].x], b = q[pairs[k].y];
        float span = k < 2 ? 2.0 : 2.82842712;
        if (a.z > 0.0 && b.z > 0.0 && !discontinuous(a, b, span)) {
            float z = 2.0 / (1.0 / a.z + 1.0 / b.z);
            if (abs(z - p.z) < best) {
                best = abs(z - p.z);
                bestZ = z;
            }
        }
    }
    outVertex = bestZ > 0.0 ? vec4(p.xyz * (bestZ / p.z), p.w) : vec4(0.0);
}
