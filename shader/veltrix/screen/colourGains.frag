#version 330 core
// Each camera's colour correction from the pairwise statistics (colourStatistics.frag):
// the log gains x minimise, per channel, sum over pairs of n_ij (x_i - x_j - d_ij)^2 +
// prior * sum x_i^2, where d_ij is the log ratio of the pair's colour sums and n_ij its pixel count. The
// prior keeps a camera without shared pixels at gain 1 and makes the log gains sum to 0, so
// the rig's mean colour stays as captured. Fragment k of the first row writes camera k's
// correction exp(-x_k) (rgb), less the dead band and limited to about +-25 %; a camera not balanced now
// (missing this frame, tinted) keeps its pairs in the solution and gets 1.
uniform sampler2D statisticsA;
uniform sampler2D statisticsB;
uniform int isCameraBalanced[7];
// Log gains nearer 0 than this are left out and farther ones moved towards 0 by it: a
// balanced rig's estimates scatter by about that much (surfaces look a little different
// from different sides), and so small a difference shows no seam.
uniform float deadband;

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
            ivec2 pair = ivec2(min(i, j), max(i, j));
            vec4 a = texelFetch(statisticsA, pair, 0);
            vec3 first = a.rgb, second = texelFetch(statisticsB, pair, 0).rgb;
            bool seen = a.a > 0.0 && all(greaterThan(first, vec3(0.0))) && all(greaterThan(second, vec3(0.0)));
            float n = seen ? a.a : 0.0;
            m[i * 7 + j] = -n;
            m[i * 7 + i] += n;
            if (seen)
                b[i] += n * (i < j ? log(first / second) : log(second / first));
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
    vec3 g = sign(x[k]) * max(abs(x[k]) - deadband, 0.0);
    outCorrection = isCameraBalanced[k] == 1 ? vec4(exp(-clamp(g, vec3(-largestGain), vec3(largestGain))), 1.0)
                                             : vec4(1.0);
}
