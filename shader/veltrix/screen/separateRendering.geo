#version 330 core
// Per-camera mesh, geometry stage: a grid triangle becomes surface only when its three
// points exist (missing and rejected points were zeroed by the smoothing pass) and no edge
// spans a depth discontinuity (longer than a surface at about 80 degrees to the ray allows:
// the triangles' first two edges join 4-neighbours, the third is a diagonal). With colour
// indices it also checks that the corners' colour-image coordinates lie together; where
// they jump (the colour camera saw another surface there) the fragments take the nearest
// corner's coordinate instead of an interpolated one.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

uniform int useColorIndices;

in VertexData
{
    vec3 cameraPoint;
    vec3 worldPoint;
    vec2 cameraPixel;
    vec3 colorOrCoordinate;
    float valid;
}
vertexIn[];

out vec3 worldPoint;
out vec2 cameraPixel;
out vec3 colorOrCoordinate;
out vec3 barycentric;
flat out int coherentColor;
flat out vec2 cornerCoordinate[3];

bool discontinuous(vec3 a, vec3 b, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(a.z, b.z) + 0.005);
}

void main()
{
    if (vertexIn[0].valid * vertexIn[1].valid * vertexIn[2].valid == 0.0)
        return;
    vec3 a = vertexIn[0].cameraPoint, b = vertexIn[1].cameraPoint, c = vertexIn[2].cameraPoint;
    if (discontinuous(a, b, 1.0) || discontinuous(b, c, 1.0) || discontinuous(c, a, 1.41421356))
        return;

    int coherent = 1;
    if (useColorIndices == 1) {
        vec2 ca = vertexIn[0].colorOrCoordinate.xy, cb = vertexIn[1].colorOrCoordinate.xy,
             cc = vertexIn[2].colorOrCoordinate.xy;
        float spread = max(max(distance(ca, cb), distance(cb, cc)), distance(cc, ca));
        coherent = spread < 10.0 ? 1 : 0;
    }
    const vec3 corners[3] = vec3[3](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0));
    for (int k = 0; k < 3; ++k) {
        worldPoint = vertexIn[k].worldPoint;
        cameraPixel = vertexIn[k].cameraPixel;
        colorOrCoordinate = vertexIn[k].colorOrCoordinate;
        barycentric = corners[k];
        coherentColor = coherent;
        for (int j = 0; j < 3; ++j)
            cornerCoordinate[j] = vertexIn[j].colorOrCoordinate.xy;
        gl_Position = gl_in[k].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
