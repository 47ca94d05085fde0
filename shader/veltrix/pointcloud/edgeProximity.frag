#version 330 core
// Edge proximity: 1 on rejected pixels; elsewhere 0.99 * (1 - d / kernelRadius), where d is
// the distance in pixels to the nearest rejected or discontinuity pixel or to the image
// border, 0 beyond kernelRadius. So 1 marks exactly the pixels not to draw, and the distance
// can be recovered as kernelRadius * (1 - value / 0.99).
//
// Cost: the 21 x 21 window (441 texels) is searched with one bilinear tap per 2 x 2 block
// (the texture filters linearly, so a tap on a texel corner is non-zero when any of its
// four texels is marked), blocks on a 3-pixel lattice: 41 taps plus the pixel itself. Edges
// are bands at least two pixels wide (both sides of a discontinuity are marked, and erosion
// widens rejected regions), which such a lattice cannot miss; distances come out within
// about a pixel. The lattice covers a radius of 10, the radius this pass is run with.
uniform sampler2D rejectedTexture;
uniform int kernelRadius;

layout(location = 0) out vec4 outProximity;

const int blockCount = 41;
// Lower-left offset of each 2 x 2 block and the distance to its nearest pixel.
const vec3 blocks[blockCount] = vec3[blockCount](
    vec3(-1, -1, 1.000), vec3(2, -1, 2.000), vec3(-1, 2, 2.000),
    vec3(2, 2, 2.828), vec3(-1, -4, 3.000), vec3(-4, -1, 3.000),
    vec3(2, -4, 3.606), vec3(-4, 2, 3.606), vec3(-4, -4, 4.243),
    vec3(5, -1, 5.000), vec3(-1, 5, 5.000), vec3(5, 2, 5.385),
    vec3(2, 5, 5.385), vec3(5, -4, 5.831), vec3(-4, 5, 5.831),
    vec3(-1, -7, 6.000), vec3(-7, -1, 6.000), vec3(2, -7, 6.325),
    vec3(-7, 2, 6.325), vec3(-4, -7, 6.708), vec3(-7, -4, 6.708),
    vec3(5, 5, 7.071), vec3(5, -7, 7.810), vec3(-7, 5, 7.810),
    vec3(8, -1, 8.000), vec3(-1, 8, 8.000), vec3(8, 2, 8.246),
    vec3(2, 8, 8.246), vec3(-7, -7, 8.485), vec3(8, -4, 8.544),
    vec3(-4, 8, 8.544), vec3(-1, -10, 9.000), vec3(-10, -1, 9.000),
    vec3(2, -10, 9.220), vec3(-10, 2, 9.220), vec3(8, 5, 9.434),
    vec3(5, 8, 9.434), vec3(-4, -10, 9.487), vec3(-10, -4, 9.487),
    vec3(8, -7, 10.000), vec3(-7, 8, 10.000));

void main()
{
    ivec2 size = textureSize(rejectedTexture, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float self = texelFetch(rejectedTexture, pixel, 0).r;
    // 1.0 rejected; 0.75 (a corner outside the clip box) and 0.5 are edges.
    if (self > 0.875) {
        outProximity = vec4(1.0);
        return;
    }
    float radius = float(kernelRadius);

    // The border is an edge: beyond it there is no data to blend with.
    float d = float(min(min(pixel.x, pixel.y), min(size.x - 1 - pixel.x, size.y - 1 - pixel.y)) + 1);
    if (self > 0.25)
        d = 0.0;
    vec2 texel = 1.0 / vec2(size);
    for (int k = 0; k < blockCount; ++k) {
        ivec2 first = pixel + ivec2(blocks[k].xy);
        bool inside = all(greaterThanEqual(first, ivec2(0))) && all(lessThan(first + 1, size));
        if (inside && blocks[k].z < d && texture(rejectedTexture, vec2(first + 1) * texel).r > 0.0)
            d = blocks[k].z;
    }
    float proximity = d >= radius ? 0.0 : 0.99 * (1.0 - d / radius);
    outProximity = vec4(proximity);
}
