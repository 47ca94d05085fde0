#version 330 core
// Camera weights per reduced pixel: the share of each camera among the major cameras of the
// 7 x 7 reduced-pixel neighbourhood (28 x 28 screen pixels), Gaussian-weighted (sigma 1.5
// reduced pixels), so that the merge changes camera smoothly instead of block by block.
// Outputs: weightsA = cameras 0 to 3, weightsB = cameras 4 to 6 and, in alpha, the share of
// the neighbourhood that any camera covers. Shares are normalised to sum to 1 (or all 0).
uniform usampler2D dominanceTexture;
uniform int isCameraActive[7];

layout(location = 0) out vec4 outWeightsA;
layout(location = 1) out vec4 outWeightsB;

const int radius = 3;

void main()
{
    ivec2 size = textureSize(dominanceTexture, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float share[7] = float[7](0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    float total = 0.0, covered = 0.0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            ivec2 q = pixel + ivec2(dx, dy);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size)))
                continue;
            float g = exp(-float(dx * dx + dy * dy) / (2.0 * 1.5 * 1.5));
            uint camera = texelFetch(dominanceTexture, q, 0).r;
            total += g;
            if (camera < 7u && isCameraActive[camera] == 1) {
                share[camera] += g;
                covered += g;
            }
        }
    float norm = covered > 0.0 ? 1.0 / covered : 0.0;
    outWeightsA = vec4(share[0], share[1], share[2], share[3]) * norm;
    outWeightsB = vec4(share[4] * norm, share[5] * norm, share[6] * norm, total > 0.0 ? covered / total : 0.0);
}
