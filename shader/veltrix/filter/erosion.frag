#version 330 core
// Erosion as a rank filter: a point survives only when at least three of its eight
// neighbours are points of its own surface (present, and no farther away than a surface at
// about 80 degrees to the ray allows). This peels what no surface around supports: isolated
// points, corners, spurs and lines one pixel thin, and the mixed ("flying") depths a
// time-of-flight sensor reports between a foreground and a background, since such a depth
// matches neither side. A straight border keeps its rim (its five inner neighbours match),
// so surfaces do not shrink by a pixel at every silhouette; asking for more than three
// neighbours peeled ragged but real rims (more holes, lower PSNR on generated scenes).
// Neighbours beyond the image border count as present. 9 reads per point, 1 per empty pixel.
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
    int same = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            vec3 q = texelFetch(inputVertices, clamp(pixel + ivec2(dx, dy), ivec2(0), last), 0).xyz;
            same += q.z > 0.0 && !discontinuous(p.xyz, q, (dx != 0 && dy != 0) ? 1.41421356 : 1.0) ? 1 : 0;
        }
    outVertex = same >= minimumNeighbours ? p : vec4(0.0);
}
