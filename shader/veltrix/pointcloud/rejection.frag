#version 330 core
// Rejection, one value per camera pixel:
//   1.0  rejected: no point, no colour (all four colour bytes zero: the colour camera saw
//        nothing there), or, with clipping on, a world position (model * point) outside the
//        box clipMin..clipMax;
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

void main()
{
    ivec2 last = textureSize(pointCloud, 0) - 1;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(pointCloud, pixel, 0).xyz;
    vec4 color = texelFetch(colorTexture, pixel, 0);

    bool rejected = !(p.z > 0.0) || color == vec4(0.0);
    if (shouldClip == 1) {
        vec3 world = (model * vec4(p, 1.0)).xyz;
        rejected = rejected || any(lessThan(world, clipMin.xyz)) || any(greaterThan(world, clipMax.xyz));
    }

    bool edge = false;
    const ivec2 neighbours[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    for (int k = 0; k < 4; ++k) {
        vec3 q = texelFetch(pointCloud, clamp(pixel + neighbours[k], ivec2(0), last), 0).xyz;
        edge = edge || (q.z > 0.0 && discontinuous(p, q, 1.0));
    }
    outRejected = vec4(rejected ? 1.0 : edge ? 0.5 : 0.0);
}
