#version 330 core
// Uniform splats. Attribute 0 only counts the points (its data is stale on ordinary frames);
// each point fetches its own pixel from this frame's position and colour textures.
layout(location = 0) in vec4 unusedPosition;

uniform mat4 projection;
uniform mat4 view;
uniform mat4 model;
uniform int discardBlackPixels;
uniform sampler2D positionTexture;
uniform sampler2D colorTexture;

out vec3 splatColor;

void main()
{
    int width = textureSize(positionTexture, 0).x;
    ivec2 pixel = ivec2(gl_VertexID % width, gl_VertexID / width);
    vec4 position = texelFetch(positionTexture, pixel, 0);
    // Colours are stored blue, green, red: swap back.
    splatColor = texelFetch(colorTexture, pixel, 0).bgr;

    bool noDepth = position.z <= 0.0;
    bool black = discardBlackPixels == 1 && max(splatColor.r, max(splatColor.g, splatColor.b)) < 1.0 / 255.0;
    if (noDepth || black) {
        // Outside the clip volume: the point is dropped before rasterisation.
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    gl_Position = projection * view * model * vec4(position.xyz, 1.0);
}
