#version 330 core
// Major camera of each reduced pixel (a 4 x 4 block of the screen): at four points of the
// block, the cameras whose surface lies within a depth tolerance of the nearest surface
// there (3 cm + 1 % of the depth) add up their blending weights (screen vertex w: quality
// times agreement with the viewing direction); the camera with the largest sum wins. Depth
// is measured along the viewer's forward axis (cameraVector). Without fusion (useFusion 0)
// the nearest surface alone counts. 255 where no camera covers the block.
uniform sampler2D vertices[7];
uniform int isCameraActive[7];
uniform mat4 view;
uniform int useFusion;
uniform vec4 cameraVector;

layout(location = 0) out uint outCamera;

void main()
{
    ivec2 size = textureSize(vertices[0], 0);
    const ivec2 samples[4] = ivec2[4](ivec2(1, 1), ivec2(3, 1), ivec2(1, 3), ivec2(3, 3));
    float score[7] = float[7](0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    for (int s = 0; s < 4; ++s) {
        ivec2 pixel = min(ivec2(gl_FragCoord.xy) * 4 + samples[s], size - 1);
        vec4 v[7];
        float z[7];
        float nearest = 1e30;
#define FETCH(i)                                                                            \
        v[i] = isCameraActive[i] == 1 ? texelFetch(vertices[i], pixel, 0) : vec4(0.0);      \
        z[i] = v[i].w > 0.0 ? dot(cameraVector.xyz, v[i].xyz) + view[3].z : 1e30;           \
        nearest = min(nearest, z[i]);
        FETCH(0) FETCH(1) FETCH(2) FETCH(3) FETCH(4) FETCH(5) FETCH(6)
        if (nearest >= 1e30)
            continue;
        float tolerance = 0.03 + 0.01 * nearest;
        for (int i = 0; i < 7; ++i) {
            if (useFusion == 1)
                score[i] += z[i] < nearest + tolerance ? v[i].w : 0.0;
            else
                score[i] += z[i] == nearest ? 1.0 : 0.0;
        }
    }
    uint best = 255u;
    float bestScore = 0.0;
    for (int i = 0; i < 7; ++i)
        if (score[i] > bestScore) {
            bestScore = score[i];
            best = uint(i);
        }
    outCamera = best;
}
