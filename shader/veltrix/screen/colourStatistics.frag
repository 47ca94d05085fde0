#version 330 core
// How two cameras' colours disagree where they see the same surface, for balancing the
// cameras' gains (exposure and white balance differ from camera to camera). Drawn once per
// camera pair (A, B) into a `tiles` x `tiles` block of fragments; the fragments share out a
// sparse grid of screen pixels (`stride` apart, shifted by `offset` from frame to frame),
// each taking every `tiles`-th column and row from its own. Where both cameras see the same
// point within 1.5 cm, away from the depth edges of both (misregistered colours sit there),
// the fragment sums A's colours (rgb of the first output) and B's (of the second) and counts
// the pixels (a of the first): a ratio of sums, which a camera that sees the surface more
// blurred (farther, more obliquely) leaves as it is, where a mean of ratios would not. Pixels
// too dark or too bright in either camera (noise, clipping) and pixels whose colours differ
// by more than a gain could explain (another surface, a highlight, a misregistered texture)
// are left out. Reads per sample: 1 (A's point), 2 where A covers it, 6 on a shared point.
uniform sampler2D colorA;
uniform sampler2D verticesA;
uniform sampler2D normalsA;
uniform sampler2D colorB;
uniform sampler2D verticesB;
uniform sampler2D normalsB;
uniform vec2 blockOrigin;
uniform int tiles;
uniform int stride;
uniform vec2 offset;

layout(location = 0) out vec4 outSumsA;
layout(location = 1) out vec4 outSumsB;

const float sameSurface = 0.015;
const float nearEdge = 0.95;
const vec3 darkest = vec3(0.04), brightest = vec3(0.97);
// About a 40 % gain difference.
const float largestRatio = 0.5;

// Whether the colour around q stays within about 8 % of c: on texture and at colour edges a
// point seen a little off by either camera shows another colour, which would pull the mean
// ratio towards no gain difference once the ratios beyond `largestRatio` are left out.
bool evenAround(sampler2D image, ivec2 q, vec3 c)
{
    ivec2 size = textureSize(image, 0) - 1;
    vec3 lowest = c, highest = c;
    const ivec2 around[4] = ivec2[4](ivec2(2, 0), ivec2(-2, 0), ivec2(0, 2), ivec2(0, -2));
    for (int k = 0; k < 4; ++k) {
        vec3 n = texelFetch(image, clamp(q + around[k], ivec2(0), size), 0).rgb;
        lowest = min(lowest, n);
        highest = max(highest, n);
    }
    return all(lessThan(highest, lowest * 1.25 + 0.02));
}

void main()
{
    ivec2 tile = ivec2(gl_FragCoord.xy - blockOrigin);
    ivec2 size = textureSize(verticesA, 0);
    ivec2 first = ivec2(offset) + stride * tile;
    int step = stride * tiles;
    vec4 sumsA = vec4(0.0), sumsB = vec4(0.0);
    for (int y = first.y; y < size.y; y += step)
        for (int x = first.x; x < size.x; x += step) {
            ivec2 q = ivec2(x, y);
            vec4 a = texelFetch(verticesA, q, 0);
            if (!(a.w > 0.0))
                continue;
            vec4 b = texelFetch(verticesB, q, 0);
            if (!(b.w > 0.0) || distance(a.xyz, b.xyz) > sameSurface)
                continue;
            if (texelFetch(normalsA, q, 0).w < nearEdge || texelFetch(normalsB, q, 0).w < nearEdge)
                continue;
            vec3 ca = texelFetch(colorA, q, 0).rgb, cb = texelFetch(colorB, q, 0).rgb;
            if (any(lessThan(min(ca, cb), darkest)) || any(greaterThan(max(ca, cb), brightest)))
                continue;
            vec3 ratio = log(ca / cb);
            if (any(greaterThan(abs(ratio), vec3(largestRatio))) || !evenAround(colorA, q, ca) || !evenAround(colorB, q, cb))
                continue;
            sumsA += vec4(ca, 1.0);
            sumsB += vec4(cb, 0.0);
        }
    outSumsA = sumsA;
    outSumsB = sumsB;
}
