#version 330 core
// Normals from the smoothed grid: the tangents to eight neighbours on a ring of `step`
// pixels (kernelRadius * kernelSpread / 4, no farther than the nearest edge, at least 1)
// give eight cross products of consecutive tangents; pairs with a missing neighbour or one
// across a depth discontinuity are skipped, the rest summed (an area-weighted average).
// Where no pair is usable the normal faces the camera. Oriented toward the camera (camera
// frame). The unsmoothed input is not needed here. 10 reads per pixel.
uniform sampler2D texture2D_mlsVertices;
uniform sampler2D texture2D_edgeProximity;
uniform float kernelRadius;
uniform float kernelSpread;

layout(location = 0) out vec4 outNormal;

const ivec2 ring[8] = ivec2[8](ivec2(1, 0), ivec2(1, 1), ivec2(0, 1), ivec2(-1, 1), ivec2(-1, 0), ivec2(-1, -1),
                               ivec2(0, -1), ivec2(1, -1));

bool discontinuous(vec3 a, vec3 b, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(a.z, b.z) + 0.005);
}

vec3 ringNormal(sampler2D points, ivec2 pixel, vec3 p, int step)
{
    ivec2 size = textureSize(points, 0);
    vec3 tangents[8];
    bool valid[8];
    for (int k = 0; k < 8; ++k) {
        ivec2 q = pixel + ring[k] * step;
        vec3 point = texelFetch(points, clamp(q, ivec2(0), size - 1), 0).xyz;
        float pixels = float(step) * ((k & 1) == 1 ? 1.41421356 : 1.0);
        valid[k] = all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size)) && point.z > 0.0 &&
                   !discontinuous(p, point, pixels);
        tangents[k] = point - p;
    }
    vec3 sum = vec3(0.0);
    for (int k = 0; k < 8; ++k) {
        int next = (k + 1) & 7;
        if (valid[k] && valid[next])
            sum += cross(tangents[k], tangents[next]);
    }
    return sum;
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(texture2D_mlsVertices, pixel, 0).xyz;
    if (!(p.z > 0.0)) {
        outNormal = vec4(0.0);
        return;
    }
    float edgeDistance = 10.0 * (1.0 - texelFetch(texture2D_edgeProximity, pixel, 0).r / 0.99);
    int step = int(clamp(min(kernelRadius * kernelSpread * 0.25, edgeDistance), 1.0, 8.0));

    vec3 n = ringNormal(texture2D_mlsVertices, pixel, p, step);
    n = dot(n, n) > 0.0 ? normalize(n) : -normalize(p);
    if (dot(n, p) > 0.0)
        n = -n;
    outNormal = vec4(n, 0.0);
}
