#version 330 core
// Rejection, one value per camera pixel:
//   1.0  rejected: no point, no colour (all four colour bytes zero: the colour camera saw
//        nothing there), or, with clipping on, a world position (model * point) outside the
//        box clipMin..clipMax with no 8-neighbour inside it;
//   0.75 outside the box, but beside a kept point inside it: kept as a mesh corner, so that
//        the triangles across the box's face reach it and the screen pass cuts them there
//        (a surface cut at its last sample inside ends half a pixel short of the face on
//        average, a pixel or more where depth noise jitters the samples across it; from
//        low views that was the largest share of the figure and props left undrawn);
//   0.5  kept, but the point borders a depth discontinuity to one of its four neighbours
//        (a silhouette: an edge for the proximity pass, drawn nonetheless);
//   0.0  kept.
uniform sampler2D pointCloud;
uniform sampler2D colorTexture;
uniform mat4 model;
uniform int shouldClip;
uniform vec4 clipMin;
uniform vec4 clipMax;

layout(location = 0) out vec4 outRejected;

bool discontinuous(vec3 a, vec3 b, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(a.z, b.z) + 0.005);
}

bool insideBox(vec3 p)
{
    vec3 world = (model * vec4(p, 1.0)).xyz;
    return all(greaterThanEqual(world, clipMin.xyz)) && all(lessThanEqual(world, clipMax.xyz));
}

void main()
{
    ivec2 last = textureSize(pointCloud, 0) - 1;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(pointCloud, pixel, 0).xyz;
    vec4 color = texelFetch(colorTexture, pixel, 0);

    bool rejected = !(p.z > 0.0) || color == vec4(0.0);
    if (!rejected && shouldClip == 1 && !insideBox(p)) {
        bool besideInside = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                ivec2 q = pixel + ivec2(dx, dy);
                if ((dx == 0 && dy == 0) || any(lessThan(q, ivec2(0))) || any(greaterThan(q, last)))
                    continue;
                vec3 n = texelFetch(pointCloud, q, 0).xyz;
                besideInside = besideInside ||
                               (n.z > 0.0 && texelFetch(colorTexture, q, 0) != vec4(0.0) && insideBox(n));
            }
        outRejected = vec4(besideInside ? 0.75 : 1.0);
        return;
    }

    bool edge = false;
    const ivec2 neighbours[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    for (int k = 0; k < 4; ++k) {
        vec3 q = texelFetch(pointCloud, clamp(pixel + neighbours[k], ivec2(0), last), 0).xyz;
        edge = edge || (q.z > 0.0 && discontinuous(p, q, 1.0));
    }
    outRejected = vec4(rejected ? 1.0 : edge ? 0.5 : 0.0);
}
