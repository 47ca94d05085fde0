#version 330 core
// Per-camera mesh, geometry stage: a grid triangle becomes surface only when its three
// points exist (missing and rejected points were zeroed by the smoothing pass) and no edge
// spans a depth discontinuity (longer than a surface at about 80 degrees to the camera ray
// allows at that depth; the first two edges of every grid triangle join 4-neighbours, the
// third is the quad's diagonal). A quad that keeps three corners keeps their triangle.
// With colour indices it repairs corners whose decoded colour-image coordinate is
// implausible, so that no triangle smears the colour image across itself.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform int useColorIndices;
uniform sampler2D texture2D_vertices;
uniform sampler2D texture2D_rejected;

in VertexData
{
    vec3 worldPoint;
    vec2 cameraPixel;
    vec3 colorOrCoordinate;
    float outsideBox;
}
vertexIn[];

out vec3 worldPoint;
out vec2 cameraPixel;
out vec3 colorOrCoordinate;
// A triangle with a corner outside the clip box is cut at the box's faces, fragment by fragment.
flat out int cutAtClipBox;
// How many times longer the triangle's longest edge is than facing the camera (see below).
flat out float stretch;

bool discontinuous(vec3 a, vec3 b, float za, float zb, float pixels)
{
    return distance(a, b) > pixels * (0.012 * min(za, zb) + 0.005);
}

// How many times longer an edge is than on a surface facing the camera, where it would span
// the angle between its corners' rays (unit rays ua, ub) at the nearer corner's distance.
float edgeStretch(vec3 a, vec3 b, vec3 ua, vec3 ub, float la, float lb)
{
    return distance(a, b) / max(distance(ua, ub) * min(la, lb), 1e-6);
}

void main()
{
    vec3 a = vertexIn[0].worldPoint, b = vertexIn[1].worldPoint, c = vertexIn[2].worldPoint;
    // Depth along the camera's optical axis (the model's third column, rigid).
    vec3 axis = model[2].xyz, origin = model[3].xyz;
    float za = dot(a - origin, axis), zb = dot(b - origin, axis), zc = dot(c - origin, axis);
    bool validA = vertexIn[0].cameraPixel.x > 0.0;
    bool keepAB = validA && vertexIn[1].cameraPixel.x > 0.0 && !discontinuous(a, b, za, zb, 1.0);
    bool keepBC = vertexIn[1].cameraPixel.x > 0.0 && vertexIn[2].cameraPixel.x > 0.0 && !discontinuous(b, c, zb, zc, 1.0);
    bool keepCA = validA && vertexIn[2].cameraPixel.x > 0.0 && !discontinuous(c, a, zc, za, 1.41421356);
    vec2 pixelA = vertexIn[0].cameraPixel;
    vec4 positionA = gl_in[0].gl_Position;
    float outsideA = vertexIn[0].outsideBox;
    bool fourthCorner = !(keepAB && keepBC && keepCA);
    if (fourthCorner) {
        // Corner 0 cut off (missing, or across a depth jump from both others) would take the
        // quad's other triangle with it, since both share corner 0's diagonal: the triangle of
        // the fourth corner and corners 1 and 2 is drawn instead, so that outlines along the
        // other diagonal do not lose half a pixel at every step. It takes corner 2's colour,
        // its neighbour's.
        if (!keepBC || keepAB || keepCA)
            return;
        vec2 fourth = abs(pixelA) + (vertexIn[2].cameraPixel - vertexIn[1].cameraPixel);
        vec3 p = texelFetch(texture2D_vertices, ivec2(fourth), 0).xyz;
        a = (model * vec4(p, 1.0)).xyz;
        za = dot(a - origin, axis);
        // The fourth corner lies diagonally from corner 1 and beside corner 2.
        if (!(p.z > 0.0) || discontinuous(a, b, za, zb, 1.41421356) || discontinuous(a, c, za, zc, 1.0))
            return;
        pixelA = fourth;
        positionA = projection * (view * vec4(a, 1.0));
        float r = texelFetch(texture2D_rejected, ivec2(fourth), 0).r;
        outsideA = r > 0.625 && r < 0.875 ? 1.0 : 0.0;
    }

    vec2 coordinate[3] = vec2[3](fourthCorner ? vertexIn[2].colorOrCoordinate.xy : vertexIn[0].colorOrCoordinate.xy,
                                 vertexIn[1].colorOrCoordinate.xy, vertexIn[2].colorOrCoordinate.xy);
    if (useColorIndices == 1) {
        // An interpolated block number (a colour sample across a block-row border) decodes
        // to a far-away coordinate; a corner that disagrees with the two others takes their
        // mean, and a triangle without two agreeing corners takes its first corner's.
        bool ab = distance(coordinate[0], coordinate[1]) < 10.0, bc = distance(coordinate[1], coordinate[2]) < 10.0,
             ca = distance(coordinate[2], coordinate[0]) < 10.0;
        if (ab && !bc && !ca)
            coordinate[2] = 0.5 * (coordinate[0] + coordinate[1]);
        else if (bc && !ab && !ca)
            coordinate[0] = 0.5 * (coordinate[1] + coordinate[2]);
        else if (ca && !ab && !bc)
            coordinate[1] = 0.5 * (coordinate[2] + coordinate[0]);
        else if (!ab && !bc && !ca)
            coordinate[1] = coordinate[2] = coordinate[0];
    }
    int cut = outsideA + vertexIn[1].outsideBox + vertexIn[2].outsideBox > 0.0 ? 1 : 0;
    // The triangle's stretch along the camera's rays, for the merge's rim rule: its longest
    // edge against the same edge facing the camera (about 3 at 70 degrees to the rays).
    float la = length(a - origin), lb = length(b - origin), lc = length(c - origin);
    vec3 ua = (a - origin) / la, ub = (b - origin) / lb, uc = (c - origin) / lc;
    float s = max(max(edgeStretch(a, b, ua, ub, la, lb), edgeStretch(b, c, ub, uc, lb, lc)),
                  edgeStretch(c, a, uc, ua, lc, la));
    worldPoint = a;
    cameraPixel = pixelA;
    cutAtClipBox = cut;
    stretch = s;
    colorOrCoordinate = useColorIndices == 1 ? vec3(coordinate[0], 0.0)
                        : fourthCorner       ? vertexIn[2].colorOrCoordinate
                                             : vertexIn[0].colorOrCoordinate;
    gl_Position = positionA;
    EmitVertex();
    for (int k = 1; k < 3; ++k) {
        worldPoint = vertexIn[k].worldPoint;
        cameraPixel = vertexIn[k].cameraPixel;
        colorOrCoordinate = useColorIndices == 1 ? vec3(coordinate[k], 0.0) : vertexIn[k].colorOrCoordinate;
        gl_Position = gl_in[k].gl_Position;
        cutAtClipBox = cut;
        stretch = s;
        EmitVertex();
    }
    EndPrimitive();
}
