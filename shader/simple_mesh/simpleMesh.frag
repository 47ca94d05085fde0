#version 330 core
// Naive mesh, fragment stage: the interpolated colour; black surface (no colour reached the
// depth pixel) is dropped on request.
uniform int discardBlackPixels;

in vec3 fragmentColor;
out vec4 outColor;

#include "../cameraTint.glsl"

void main()
{
    if (discardBlackPixels == 1 && max(fragmentColor.r, max(fragmentColor.g, fragmentColor.b)) < 1.0 / 255.0)
        discard;
    // The tint changes how the surface looks, never whether it is drawn.
    outColor = vec4(tinted(fragmentColor), 1.0);
}
