#version 330 core
// Merge of the cameras into the 3D view. Per pixel:
//   1. the nearest surface among the active cameras, depth along the viewer's forward axis;
//   2. every camera whose surface lies within 3 cm + 1 % of the depth of it contributes
//      (fading out over the second half of that tolerance); cameras well behind the nearest
//      surface see something else and are left out;
//   3. a contributing camera's weight is (its share of the neighbourhood's major cameras,
//      bilinearly upsampled from the reduced weights, + 0.5) times the square root of its
//      per-pixel weight (capture quality times agreement with the viewing direction), so
//      seams between cameras are soft and poor samples yield to good ones, while the cameras
//      that agree still average out each other's noise and colour aliasing;
//   4. the weighted colour is shaded gently by the four lights (normal of the merged surface
//      from its screen-space derivatives): only the brightness changes, by at most +-2 %, so
//      the captured colours, which already hold the scene's light, stay true;
//   5. the depth of the nearest surface is written, so the overlays drawn later are hidden
//      behind the merged surface. Pixels no camera covers are left untouched.
// Without fusion (useFusion 0) the nearest surface's camera alone gives the colour.
// Reads per pixel: 3 per active camera (point, colour, depth) and 8 for the weights.
struct Light {
    vec4 position; // view space
    vec4 intensity;
    float range;
};

uniform sampler2D color[7];
uniform sampler2D vertices[7];
uniform sampler2D depth[7];
uniform sampler2D miniWeightsA;
uniform sampler2D miniWeightsB;
uniform int isCameraActive[7];
uniform mat4 view;
uniform Light lights[4];
uniform int useFusion;
uniform vec4 cameraVector;

in vec2 screenCoord;
out vec4 fragColor;

const float shading = 0.04;

// The reduced weights at this screen pixel, bilinear between reduced pixel centres.
void reducedWeights(ivec2 pixel, out vec4 a, out vec4 b)
{
    ivec2 size = textureSize(miniWeightsA, 0);
    if (size.x == 0 || size.y == 0) {
        a = vec4(0.0);
        b = vec4(0.0);
        return;
    }
    vec2 position = (vec2(pixel) + 0.5) / 4.0 - 0.5;
    vec2 base = floor(position);
    vec2 f = position - base;
    ivec2 p0 = clamp(ivec2(base), ivec2(0), size - 1), p1 = clamp(ivec2(base) + 1, ivec2(0), size - 1);
    a = mix(mix(texelFetch(miniWeightsA, p0, 0), texelFetch(miniWeightsA, ivec2(p1.x, p0.y), 0), f.x),
            mix(texelFetch(miniWeightsA, ivec2(p0.x, p1.y), 0), texelFetch(miniWeightsA, p1, 0), f.x), f.y);
    b = mix(mix(texelFetch(miniWeightsB, p0, 0), texelFetch(miniWeightsB, ivec2(p1.x, p0.y), 0), f.x),
            mix(texelFetch(miniWeightsB, ivec2(p0.x, p1.y), 0), texelFetch(miniWeightsB, p1, 0), f.x), f.y);
}

void main()
{
    ivec2 size = textureSize(vertices[0], 0);
    ivec2 pixel = clamp(ivec2(screenCoord * vec2(size)), ivec2(0), size - 1);

    vec4 v[7];
    float z[7];
    float nearest = 1e30, nearestDepth = 1.0;
    int nearestCamera = -1;
#define FETCH(i)                                                                            \
    v[i] = isCameraActive[i] == 1 ? texelFetch(vertices[i], pixel, 0) : vec4(0.0);          \
    z[i] = v[i].w > 0.0 ? dot(cameraVector.xyz, v[i].xyz) + view[3].z : 1e30;               \
    if (z[i] < nearest) {                                                                   \
        nearest = z[i];                                                                     \
        nearestCamera = i;                                                                  \
        nearestDepth = texelFetch(depth[i], pixel, 0).r;                                    \
    }
    FETCH(0) FETCH(1) FETCH(2) FETCH(3) FETCH(4) FETCH(5) FETCH(6)

    vec4 shareA, shareB;
    reducedWeights(pixel, shareA, shareB);
    float share[7] = float[7](shareA.r, shareA.g, shareA.b, shareA.a, shareB.r, shareB.g, shareB.b);

    float tolerance = 0.03 + 0.01 * nearest;
    vec3 colorSum = vec3(0.0), pointSum = vec3(0.0);
    float weightSum = 0.0;
#define MERGE(i)                                                                            \
    {                                                                                       \
        float behind = z[i] - nearest;                                                      \
        float w = useFusion == 1 ? (share[i] + 0.5) * sqrt(v[i].w) * smoothstep(tolerance, 0.5 * tolerance, behind) \
                                 : (i == nearestCamera ? 1.0 : 0.0);                        \
        if (behind < tolerance && w > 0.0) {                                                \
            colorSum += w * texelFetch(color[i], pixel, 0).rgb;                             \
            pointSum += w * v[i].xyz;                                                       \
            weightSum += w;                                                                 \
        }                                                                                   \
    }
    MERGE(0) MERGE(1) MERGE(2) MERGE(3) MERGE(4) MERGE(5) MERGE(6)
    bool covered = weightSum > 0.0;
    // Derivatives before any discard, so that every pixel of a 2 x 2 quad takes part.
    vec3 p = (view * vec4(covered ? pointSum / weightSum : vec3(0.0), 1.0)).xyz;
    vec3 n = cross(dFdx(p), dFdy(p));
    if (!covered)
        discard;
    vec3 merged = colorSum / weightSum;

    // Brightness from the four lights relative to the light that could reach this point.
    n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);
    if (dot(n, p) > 0.0)
        n = -n;
    vec3 lit = vec3(0.0), reachable = vec3(0.0);
    for (int l = 0; l < 4; ++l) {
        vec3 toLight = lights[l].position.xyz - p;
        float distanceToLight = length(toLight);
        float attenuation = clamp(1.0 - distanceToLight / max(lights[l].range, 1e-3), 0.0, 1.0);
        attenuation *= attenuation;
        lit += lights[l].intensity.rgb * attenuation * max(dot(n, toLight / max(distanceToLight, 1e-6)), 0.0);
        reachable += lights[l].intensity.rgb * attenuation;
    }
    const vec3 luma = vec3(0.299, 0.587, 0.114);
    float brightness = dot(lit, luma) / max(dot(reachable, luma), 1e-6);
    merged *= 1.0 + shading * (brightness - 0.5);

    fragColor = vec4(clamp(merged, 0.0, 1.0), 1.0);
    gl_FragDepth = nearestDepth;
}
