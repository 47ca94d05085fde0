#version 330 core
// Edge proximity: 1 on rejected pixels; elsewhere 0.99 * (1 - d / kernelRadius), where d is
// the distance in pixels to the nearest rejected or discontinuity pixel or to the image
// border, 0 beyond kernelRadius. So 1 marks exactly the pixels not to draw, and the distance
// can be recovered as kernelRadius * (1 - value / 0.99).
//
// Cost: the eight neighbours are read exactly; farther out the window is searched with one
// bilinear tap per 2 x 2 block (the texture filters linearly, so a tap on a texel corner is
// non-zero when any of its four texels is marked), blocks on a 3-pixel lattice: about 60
// reads for a 21 x 21 window instead of 441. Edges are lines at least two pixels wide (both
// sides of a discontinuity are marked), so the lattice never misses one; distances are
// exact to about a pixel.
uniform sampler2D rejectedTexture;
uniform int kernelRadius;

layout(location = 0) out vec4 outProximity;

void main()
{
    ivec2 size = textureSize(rejectedTexture, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float self = texelFetch(rejectedTexture, pixel, 0).r;
    if (self > 0.75) {
        outProximity = vec4(1.0);
        return;
    }
    float radius = float(kernelRadius);
    // The border is an edge: beyond it there is no data to blend with.
    float d = float(min(min(pixel.x, pixel.y), min(size.x - 1 - pixel.x, size.y - 1 - pixel.y)) + 1);
    if (self > 0.25)
        d = 0.0;

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            ivec2 q = pixel + ivec2(dx, dy);
            if ((dx != 0 || dy != 0) && all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size)) &&
                texelFetch(rejectedTexture, q, 0).r > 0.25)
                d = min(d, length(vec2(dx, dy)));
        }

    int reach = kernelRadius / 3;
    vec2 texel = 1.0 / vec2(size);
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
            // Block of offsets [o, o + 1] in x and y, o = 3 * lattice index - 1.
            ivec2 o = ivec2(3 * i - 1, 3 * j - 1);
            vec2 nearest = vec2(clamp(0, o.x, o.x + 1), clamp(0, o.y, o.y + 1));
            float blockDistance = length(nearest);
            ivec2 first = pixel + o;
            if (blockDistance < 1.5 || blockDistance >= d || blockDistance > radius ||
                any(lessThan(first, ivec2(0))) || any(greaterThanEqual(first + 1, size)))
                continue;
            if (texture(rejectedTexture, vec2(first + 1) * texel).r > 0.0)
                d = blockDistance;
        }
    outProximity = vec4(d >= radius ? 0.0 : 0.99 * (1.0 - d / radius));
}
