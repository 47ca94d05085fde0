// Camera tint: half the colour, rounded down in bytes, plus half the camera's hue
// (cameraTint.rgb, in bytes / 255); cameraTint.a 0 leaves colours as they are.
uniform vec4 cameraTint;

vec3 tinted(vec3 color)
{
    return cameraTint.a > 0.5 ? floor(color * 127.5 + 0.25) / 255.0 + cameraTint.rgb : color;
}
