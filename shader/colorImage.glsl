// Colours from a camera's colour image through high-resolution encoding: a colour texel then
// holds the coordinate of a colour-image pixel (64 x 64 blocks, block number in blue + 256 *
// alpha, the position in the block in red and green, mirrored in odd block columns and rows).

// The position inside the block keeps its fraction: the colour-to-depth mapping may
// interpolate, and the mirrored halves keep red and green continuous across block borders.
vec2 decodeColorCoordinate(vec4 encoded)
{
    vec4 bytes = encoded * 255.0; // (blue, green, red, alpha)
    float block = floor(bytes.r + 0.5) + 256.0 * floor(bytes.a + 0.5);
    float blockRow = floor(block / 32.0);
    float blockColumn = block - 32.0 * blockRow;
    float inX = mod(blockColumn, 2.0) == 1.0 ? 255.0 - bytes.b : bytes.b;
    float inY = mod(blockRow, 2.0) == 1.0 ? 255.0 - bytes.g : bytes.g;
    return vec2(blockColumn * 64.0 + inX / 4.0, blockRow * 64.0 + inY / 4.0);
}

// The red, green, blue of the colour image at a colour-image coordinate (bytes stored blue,
// green, red).
vec3 colorImageAt(sampler2D colorImage, vec2 coordinate)
{
    return texture(colorImage, (coordinate + 0.5) / vec2(textureSize(colorImage, 0))).bgr;
}

// A point's colour: its texel's own, or, when the texel is an encoded coordinate, the colour
// image's there. Black where no colour reached the point (all four bytes zero in either case).
vec3 pointColor(vec4 texel, bool encoded, sampler2D colorImage)
{
    if (!encoded)
        return texel.bgr;
    return texel == vec4(0.0) ? vec3(0.0) : colorImageAt(colorImage, decodeColorCoordinate(texel));
}
