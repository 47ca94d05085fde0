#version 330 core
// The running colour statistics of every camera pair: fragment (i, j), i < j, adds up its
// pair's block of `tiles` x `tiles` sums (colourStatistics.frag, blocks at (i, j) * tiles)
// and blends them into the statistics so far with weight `rate` (1 starts afresh). A pair
// seen on no pixel this frame keeps its mean ratio, with less weight. Other fragments: 0.
uniform sampler2D blockSums;
uniform sampler2D previous;
uniform int tiles;
uniform float rate;

layout(location = 0) out vec4 outStatistics;

void main()
{
    ivec2 pair = ivec2(gl_FragCoord.xy);
    vec4 sums = vec4(0.0);
    if (pair.x < pair.y)
        for (int y = 0; y < tiles; ++y)
            for (int x = 0; x < tiles; ++x)
                sums += texelFetch(blockSums, pair * tiles + ivec2(x, y), 0);
    outStatistics = rate >= 1.0 ? sums : mix(texelFetch(previous, pair, 0), sums, rate);
}
