#version 330 core
// Naive mesh, geometry stage: keeps a grid triangle only when all three corners have depth
// and no edge, measured in the camera frame (metres), exceeds maxEdgeLength; a longer edge
// spans a silhouette between foreground and background. With black discarding on, a
// triangle touching a pixel that no colour reached is dropped whole, so no dark fringe is
// interpolated into its neighbours.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

uniform mat4 projection;
uniform mat4 view;
uniform mat4 model;
uniform float maxEdgeLength;
uniform int discardBlackPixels;

bool black(vec3 c)
{
    return max(c.r, max(c.g, c.b)) < 1.0 / 255.0;
}

in vec4 vertexPosition[];
in vec3 vertexColor[];
out vec3 fragmentColor;

void main()
{
    if (vertexPosition[0].w == 0.0 || vertexPosition[1].w == 0.0 || vertexPosition[2].w == 0.0)
        return;
    if (discardBlackPixels == 1 && (black(vertexColor[0]) || black(vertexColor[1]) || black(vertexColor[2])))
        return;
    vec3 a = vertexPosition[0].xyz, b = vertexPosition[1].xyz, c = vertexPosition[2].xyz;
    if (distance(a, b) > maxEdgeLength || distance(b, c) > maxEdgeLength || distance(c, a) > maxEdgeLength)
        return;
    mat4 pvm = projection * view * model;
    for (int i = 0; i < 3; ++i) {
        fragmentColor = vertexColor[i];
        gl_Position = pvm * vec4(vertexPosition[i].xyz, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
