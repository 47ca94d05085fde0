#version 330 core
// Per-camera mesh, vertex stage. Attribute 0 is the grid vertex (column / 640, row / 576,
// 2): the vertex takes the smoothed point of its camera pixel (missing and rejected points
// are (0, 0, 0) there) and its colour, or, with colour indices, the decoded colour-image
// coordinate (see colorImage.glsl). useColorIndices: 0
// the colour as it is, 1 the coordinate (looked up per pixel later), 2 the colour of the
// colour image at the coordinate, looked up here once per point.
// Three reads per vertex (point, colour, rejection); the outputs are kept few, since this
// stage and the geometry stage run on one thread of the software rasteriser.
layout(location = 0) in vec3 gridVertex;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform int useColorIndices;
uniform sampler2D texture2D_vertices;
uniform sampler2D texture2D_colors;
uniform sampler2D highResTexture;
uniform sampler2D texture2D_rejected;

out VertexData
{
    vec3 worldPoint;
    vec2 cameraPixel;       // pixel centre, negated where the point is missing
    vec3 colorOrCoordinate; // rgb, or the colour-image coordinate in pixels (x, y, 0)
    float outsideBox;       // 1: a corner outside the clip box, kept for the cut at its face
}
vertexOut;

#include "../../colorImage.glsl"

// The rejection pass marks corners outside the clip box with 0.75 (1 rejected, 0.5 edge).
bool outsideClipBox(sampler2D rejected, ivec2 pixel)
{
    float r = texelFetch(rejected, pixel, 0).r;
    return r > 0.625 && r < 0.875;
}

void main()
{
    ivec2 pixel = ivec2(gridVertex.xy * vec2(640.0, 576.0) + 0.5);
    vec3 p = texelFetch(texture2D_vertices, pixel, 0).xyz;
    vec4 color = texelFetch(texture2D_colors, pixel, 0);
    vec4 world = model * vec4(p, 1.0);

    vertexOut.worldPoint = world.xyz;
    vertexOut.cameraPixel = (vec2(pixel) + 0.5) * (p.z > 0.0 ? 1.0 : -1.0);
    vertexOut.outsideBox = outsideClipBox(texture2D_rejected, pixel) ? 1.0 : 0.0;
    if (useColorIndices == 0) {
        vertexOut.colorOrCoordinate = color.bgr;
    } else {
        vec2 coordinate = decodeColorCoordinate(color);
        vertexOut.colorOrCoordinate =
            useColorIndices == 1
                ? vec3(coordinate, 0.0)
                : colorImageAt(highResTexture, coordinate);
    }
    gl_Position = projection * view * world;
}
