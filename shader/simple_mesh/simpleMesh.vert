#version 330 core
// Naive mesh, vertex stage: the element value is the pixel number; position and colour
// come from this frame's textures (attribute 0 only holds the positions of the frame the
// buffers were last specified on).
layout(location = 0) in vec4 unusedPosition;

uniform sampler2D positionTexture;
uniform sampler2D colorTexture;
// 1: the colour texels are encoded coordinates into highResTexture, the camera's colour image,
// looked up once per vertex.
uniform int useColorImage;
uniform sampler2D highResTexture;

out vec4 vertexPosition; // camera frame, w = 0 where the pixel has no depth
out vec3 vertexColor;

#include "../colorImage.glsl"

void main()
{
    int width = textureSize(positionTexture, 0).x;
    ivec2 pixel = ivec2(gl_VertexID % width, gl_VertexID / width);
    vec4 p = texelFetch(positionTexture, pixel, 0);
    vertexPosition = vec4(p.xyz, p.z > 0.0 ? 1.0 : 0.0);
    vertexColor = pointColor(texelFetch(colorTexture, pixel, 0), useColorImage == 1, highResTexture);
}
