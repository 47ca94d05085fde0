#version 330 core
// Erosion. A point survives only when all eight neighbours hold points on its own surface
// (none missing, none farther away than a surface at about 80 degrees to the ray allows).
// This peels a one-pixel rim off every valid region and off both sides of every depth
// discontinuity: exactly where a time-of-flight sensor reports mixed ("flying") depths.
// Neighbours beyond the image border count as present.
uniform sampler2D inputVertices;

layout(location = 0) out vec4 outVertex;

bool discontinuous(vec3 a, vec3 b, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(a.z, b.z) + 0.005);
}

void main()
{
    ivec2 last = textureSize(inputVertices, 0) - 1;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(inputVertices, pixel, 0);
    bool keep = p.z > 0.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            vec3 q = texelFetch(inputVertices, clamp(pixel + ivec2(dx, dy), ivec2(0), last), 0).xyz;
            keep = keep && q.z > 0.0 && !discontinuous(p.xyz, q, (dx != 0 && dy != 0) ? 1.41421356 : 1.0);
        }
    outVertex = keep ? p : vec4(0.0);
}
