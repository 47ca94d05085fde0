#version 330 core
// Each camera's colour correction from the pairwise statistics (colourStatistics.frag):
// the log gains x minimise, per channel, sum over pairs of n_ij (x_i - x_j - d_ij)^2 +
// prior * sum x_i^2, where d_ij is the pair's mean log ratio and n_ij its pixel count. The
// prior keeps a camera without shared pixels at gain 1 and makes the log gains sum to 0, so
// the rig's mean colour stays as captured. Fragment k of the first row writes camera k's
// correction exp(-x_k) (rgb), the gain limited to about +-25 %; a camera not balanced now
// (missing this frame, tinted) keeps its pairs in the solution and gets 1.
uniform sampler2D statistics;
uniform int isCameraBalanced[7];

layout(location = 0) out vec4 outCorrection;

// In shared pixels of one frame (thousands on a figure seen whole): a pair seen on a few
// pixels moves its cameras little.
const float prior = 16.0;
const float largestGain = 0.22;

void main()
{
    int k = int(gl_FragCoord.x);
    // The normal equations, (prior + sum_j n_ij) x_i - sum_j n_ij x_j = sum_j n_ij d_ij: a
    // symmetric positive definite system, solved directly (iterations converge slowly on
    // the rig's mean once the pairs hold many pixels).
    float m[49];
    vec3 b[7];
    for (int i = 0; i < 7; ++i) {
        m[i * 7 + i] = prior;
        b[i] = vec3(0.0);
    }
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            if (i == j)
                continue;
            // Stored once per pair, at (min, max): the other way round the ratio is inverted.
            vec4 s = texelFetch(statistics, ivec2(min(i, j), max(i, j)), 0);
            float n = s.a > 0.0 ? s.a : 0.0;
            m[i * 7 + j] = -n;
            m[i * 7 + i] += n;
            if (n > 0.0)
                b[i] += i < j ? s.rgb : -s.rgb;
        }
    // Gaussian elimination without pivoting, which such a system does not need.
    for (int c = 0; c < 7; ++c)
        for (int r = c + 1; r < 7; ++r) {
            float f = m[r * 7 + c] / m[c * 7 + c];
            for (int q = c; q < 7; ++q)
                m[r * 7 + q] -= f * m[c * 7 + q];
            b[r] -= f * b[c];
        }
    vec3 x[7];
    for (int r = 6; r >= 0; --r) {
        vec3 sum = b[r];
        for (int q = r + 1; q < 7; ++q)
            sum -= m[r * 7 + q] * x[q];
        x[r] = sum / m[r * 7 + r];
    }
    outCorrection = isCameraBalanced[k] == 1 ? vec4(exp(-clamp(x[k], vec3(-largestGain), vec3(largestGain))), 1.0)
                                             : vec4(1.0);
}
