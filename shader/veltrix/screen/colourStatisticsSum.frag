#version 330 core
// The running colour statistics of every camera pair: fragment (i, j), i < j, adds up its
// pair's block of `tiles` x `tiles` sums (colourStatistics.frag, blocks at (i, j) * tiles)
// and blends them into the statistics so far with weight `rate` (1 starts afresh). A pair
// seen on no pixel this frame keeps its mean ratio, with less weight. Other fragments: 0.
uniform sampler2D blockSumsA;
uniform sampler2D blockSumsB;
uniform sampler2D previousA;
uniform sampler2D previousB;
uniform int tiles;
uniform float rate;

layout(location = 0) out vec4 outStatisticsA;
layout(location = 1) out vec4 outStatisticsB;

void main()
{
    ivec2 pair = ivec2(gl_FragCoord.xy);
    vec4 a = vec4(0.0), b = vec4(0.0);
    if (pair.x < pair.y)
        for (int y = 0; y < tiles; ++y)
            for (int x = 0; x < tiles; ++x) {
                a += texelFetch(blockSumsA, pair * tiles + ivec2(x, y), 0);
                b += texelFetch(blockSumsB, pair * tiles + ivec2(x, y), 0);
            }
    outStatisticsA = rate >= 1.0 ? a : mix(texelFetch(previousA, pair, 0), a, rate);
    outStatisticsB = rate >= 1.0 ? b : mix(texelFetch(previousB, pair, 0), b, rate);
}
