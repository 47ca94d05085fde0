#version 330 core
// Per-camera mesh, vertex stage. Attribute 0 is the grid vertex (column / 640, row / 576,
// 2): the vertex takes the smoothed point of its camera pixel (missing and rejected points
// are (0, 0, 0) there) and its colour, or, with colour indices, the decoded colour-image
// coordinate (encoding: 64 x 64 blocks, block number in blue + 256 * alpha, the position in
// the block in red and green, mirrored in odd block columns and rows). useColorIndices: 0
// the colour as it is, 1 the coordinate (looked up per pixel later), 2 the colour of the
// colour image at the coordinate, looked up here once per point.
// Two reads per vertex; the outputs are kept few, since this stage and the geometry stage
// run on one thread of the software rasteriser.
layout(location = 0) in vec3 gridVertex;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform int useColorIndices;
uniform sampler2D texture2D_vertices;
uniform sampler2D texture2D_colors;
uniform sampler2D highResTexture;

out VertexData
{
    vec3 worldPoint;
    vec2 cameraPixel;       // pixel centre, negated where the point is missing
    vec3 colorOrCoordinate; // rgb, or the colour-image coordinate in pixels (x, y, 0)
}
vertexOut;

// The position inside the block keeps its fraction: the colour-to-depth mapping may
// interpolate, and the mirrored halves keep red and green continuous across block borders.
vec2 decodeColorCoordinate(vec4 encoded)
{
    vec4 bytes = encoded * 255.0; // (blue, green, red, alpha)
    float block = floor(bytes.r + 0.5) + 256.0 * floor(bytes.a + 0.5);
    float blockRow = floor(block / 32.0);
    float blockColumn = block - 32.0 * blockRow;
    float inX = mod(blockColumn, 2.0) == 1.0 ? 255.0 - bytes.b : bytes.b;
    float inY = mod(blockRow, 2.0) == 1.0 ? 255.0 - bytes.g : bytes.g;
    return vec2(blockColumn * 64.0 + inX / 4.0, blockRow * 64.0 + inY / 4.0);
}

void main()
{
    ivec2 pixel = ivec2(gridVertex.xy * vec2(640.0, 576.0) + 0.5);
    vec3 p = texelFetch(texture2D_vertices, pixel, 0).xyz;
    vec4 color = texelFetch(texture2D_colors, pixel, 0);
    vec4 world = model * vec4(p, 1.0);

    vertexOut.worldPoint = world.xyz;
    vertexOut.cameraPixel = (vec2(pixel) + 0.5) * (p.z > 0.0 ? 1.0 : -1.0);
    if (useColorIndices == 0) {
        vertexOut.colorOrCoordinate = color.bgr;
    } else {
        vec2 coordinate = decodeColorCoordinate(color);
        vertexOut.colorOrCoordinate =
            useColorIndices == 1
                ? vec3(coordinate, 0.0)
                : texture(highResTexture, (coordinate + 0.5) / vec2(textureSize(highResTexture, 0))).bgr;
    }
    gl_Position = projection * view * world;
}
