#version 330 core
// Per-camera mesh, fragment stage. Writes
//   colour 0: the colour (reconstructed from the grid's colours around the fragment's camera
//             pixel, see gridColor, or from the camera's colour image around the interpolated
//             colour-image coordinate, see imageColor; red and blue swapped back), and in
//             alpha 1 over the triangle's stretch along the camera's rays (1 facing the camera);
//   colour 1: the world position and, in w, this camera's blending weight here: its capture
//             quality (quality estimate) times how closely its viewing direction matches the
//             viewer's, exp(cos(angle) - 1), times 0.02 where the viewer looks at the back
//             of the surface; never 0 on covered pixels, so w > 0 means covered;
//   colour 2: the world normal (facing the capturing camera) and the edge factor.
uniform mat4 model;
uniform mat4 view;
uniform int useColorIndices;
uniform sampler2D texture2D_normals;
uniform sampler2D texture2D_qualityEstimate;
uniform sampler2D highResTexture;
uniform sampler2D texture2D_colors;
uniform sampler2D texture2D_vertices;
uniform vec4 clipMin;
uniform vec4 clipMax;

#include "../../cameraTint.glsl"
#include "../../colorImage.glsl"

in vec3 worldPoint;
in vec2 cameraPixel;
in vec3 colorOrCoordinate;
flat in int cutAtClipBox;
flat in float stretch;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outVertex;
layout(location = 2) out vec4 outNormal;

// Mitchell-Netravali cubic (B = C = 1/3) at distance x in grid pixels.
float cubic(float x)
{
    x = abs(x);
    return x < 1.0 ? (7.0 * x - 12.0) * x * x / 6.0 + 8.0 / 9.0
                   : x < 2.0 ? ((-7.0 / 3.0 * x + 12.0) * x - 20.0) * x / 6.0 + 16.0 / 9.0 : 0.0;
}

// The weights of the four taps around a sample a fraction f past the second one.
vec4 cubicWeights(float f)
{
    return vec4(cubic(1.0 + f), cubic(f), cubic(1.0 - f), cubic(2.0 - f));
}

// The views magnify the depth grid two to four times; interpolating its colours linearly
// across each triangle damps the texture's mid frequencies the grid carries. A 4 x 4 cubic
// over the grid's colours keeps them. Only taps on the fragment's own surface count: point
// present (missing and rejected points are zero), colour present, and no depth jump to the
// fragment's point by the geometry stage's test; their weights are renormalised. Where they
// weigh less than half, or none of the four nearest qualifies, the interpolated colour stays.
// The result stays within the range of the qualifying nearest taps (no overshoot at steps).
// Mitchell-Netravali rather than the sharper Catmull-Rom: the grid's colours already went
// through the hole filling's unsharp mask, and both together oversharpen smooth surfaces.
vec3 gridColor(vec3 interpolated)
{
    vec3 own = transpose(mat3(model)) * (worldPoint - model[3].xyz);
    vec2 u = cameraPixel - 0.5;
    ivec2 base = ivec2(floor(u)) - 1;
    vec2 f = u - floor(u);
    vec4 wx = cubicWeights(f.x), wy = cubicWeights(f.y);
    ivec2 size = textureSize(texture2D_colors, 0);
    vec3 sum = vec3(0.0), low = vec3(1.0), high = vec3(0.0);
    float weight = 0.0;
    bool nearest = false;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            ivec2 tap = base + ivec2(i, j);
            bool inside = all(greaterThanEqual(tap, ivec2(0))) && all(lessThan(tap, size));
            tap = clamp(tap, ivec2(0), size - 1);
            vec3 p = texelFetch(texture2D_vertices, tap, 0).xyz;
            vec4 texel = texelFetch(texture2D_colors, tap, 0);
            float pixels = max(distance(vec2(tap) + 0.5, cameraPixel), 1.0);
            if (!inside || !(p.z > 0.0) || texel == vec4(0.0) ||
                distance(p, own) > pixels * (0.012 * min(p.z, own.z) + 0.005))
                continue;
            vec3 c = useColorIndices == 2 ? colorImageAt(highResTexture, decodeColorCoordinate(texel)) : texel.bgr;
            float w = wx[i] * wy[j];
            sum += w * c;
            weight += w;
            if (i == 1 || i == 2)
                if (j == 1 || j == 2) {
                    low = min(low, c);
                    high = max(high, c);
                    nearest = true;
                }
        }
    return weight < 0.5 || !nearest ? interpolated : clamp(sum / weight, low, high);
}

// With High Resolution Encoding the views magnify the colour image too (720p about 1.6
// times): the same cubic around the interpolated colour-image coordinate, within the range of
// the nearest four. The image has no depth to tell surfaces apart; the cubic's outer taps
// weigh little, and its nearest four are those the bilinear lookup it replaces blended.
vec3 imageColor(vec2 coordinate)
{
    ivec2 base = ivec2(floor(coordinate)) - 1;
    vec2 f = coordinate - floor(coordinate);
    vec4 wx = cubicWeights(f.x), wy = cubicWeights(f.y);
    ivec2 size = textureSize(highResTexture, 0);
    vec3 sum = vec3(0.0), low = vec3(1.0), high = vec3(0.0);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            vec3 c = texelFetch(highResTexture, clamp(base + ivec2(i, j), ivec2(0), size - 1), 0).bgr;
            sum += wx[i] * wy[j] * c;
            if ((i == 1 || i == 2) && (j == 1 || j == 2)) {
                low = min(low, c);
                high = max(high, c);
            }
        }
    return clamp(sum, low, high);
}

void main()
{
    // The box is convex: a triangle with all corners inside it lies inside, one with a corner
    // outside (kept only while clipping) ends exactly at its faces.
    if (cutAtClipBox == 1 && (any(lessThan(worldPoint, clipMin.xyz)) || any(greaterThan(worldPoint, clipMax.xyz))))
        discard;
    ivec2 pixel = ivec2(cameraPixel);
    vec3 normal = texelFetch(texture2D_normals, pixel, 0).xyz;
    vec2 quality = texelFetch(texture2D_qualityEstimate, pixel, 0).xy;

    vec3 color = colorOrCoordinate;
    if (useColorIndices == 1)
        color = imageColor(colorOrCoordinate.xy);
    else
        color = gridColor(color);

    vec3 worldNormal = normalize(mat3(model) * normal);
    vec3 eye = -transpose(mat3(view)) * view[3].xyz;
    vec3 toViewer = normalize(eye - worldPoint);
    vec3 toCapture = normalize(model[3].xyz - worldPoint);
    float agreement = exp(dot(toViewer, toCapture) - 1.0);
    float facing = dot(worldNormal, toViewer) > 0.0 ? 1.0 : 0.02;
    float weight = max(quality.x * agreement * facing, 1e-6);

    // After every repair of the colours: the tint changes how the camera looks, never what
    // it covers.
    outColor = vec4(tinted(color), 1.0 / max(stretch, 1.0));
    outVertex = vec4(worldPoint, weight);
    outNormal = vec4(worldNormal, quality.y);
}
