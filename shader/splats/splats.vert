#version 330 core
// Uniform splats. Attribute 0 only counts the points (its data is stale on ordinary frames);
// each point fetches its own pixel, given by attribute 1, from this frame's position and
// colour textures. Not gl_VertexID: in a large draw Mesa's softpipe never counts it past 4095
// (its vertex pipeline works in batches of 4096), so only the first rows were drawn.
layout(location = 0) in vec4 unusedPosition;
layout(location = 1) in uint pixelIndex;

uniform mat4 projection;
uniform mat4 view;
uniform mat4 model;
uniform int discardBlackPixels;
uniform sampler2D positionTexture;
uniform sampler2D colorTexture;
// 1: the colour texels are encoded coordinates into highResTexture, the camera's colour image.
uniform int useColorImage;
uniform sampler2D highResTexture;

out vec3 splatColor;

#include "../colorImage.glsl"
#include "../cameraTint.glsl"

void main()
{
    int width = textureSize(positionTexture, 0).x;
    ivec2 pixel = ivec2(int(pixelIndex) % width, int(pixelIndex) / width);
    vec4 position = texelFetch(positionTexture, pixel, 0);
    // Colours are stored blue, green, red: swap back.
    splatColor = pointColor(texelFetch(colorTexture, pixel, 0), useColorImage == 1, highResTexture);

    bool noDepth = position.z <= 0.0;
    bool black = discardBlackPixels == 1 && max(splatColor.r, max(splatColor.g, splatColor.b)) < 1.0 / 255.0;
    if (noDepth || black) {
        // Outside the clip volume: the point is dropped before rasterisation.
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    // The tint changes how a point looks, never whether it is drawn.
    splatColor = tinted(splatColor);
    gl_Position = projection * view * model * vec4(position.xyz, 1.0);
}
