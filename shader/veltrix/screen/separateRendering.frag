#version 330 core
// Per-camera mesh, fragment stage. Writes
//   colour 0: the colour (interpolated, or sampled from the camera's colour image at the
//             interpolated colour-image coordinate, red and blue swapped back), and in alpha
//             1 over the triangle's stretch along the camera's rays (1 facing the camera);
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
uniform vec4 clipMin;
uniform vec4 clipMax;

#include "../../cameraTint.glsl"

in vec3 worldPoint;
in vec2 cameraPixel;
in vec3 colorOrCoordinate;
flat in int cutAtClipBox;
flat in float stretch;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outVertex;
layout(location = 2) out vec4 outNormal;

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
        color = texture(highResTexture, (colorOrCoordinate.xy + 0.5) / vec2(textureSize(highResTexture, 0))).bgr;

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
