#version 330 core
// Hole filling, and colour restoration of the points that have depth.
//
// Holes: a pixel without depth is filled from a pair of valid pixels on opposite sides of it
// along the row or the column (at most two pixels away on each side) or along a diagonal
// (the direct neighbours), when the pair lies on one surface (no depth jump between them).
// The shortest such pair wins; its inverse depths are interpolated linearly (exact for
// planes) and the point is rebuilt along the pixel's own ray from the lookup table
// (x = rx * z, y = ry * z). The colour is copied from the nearer side, which also keeps
// encoded colour-image coordinates valid. Gaps no pair encloses (silhouettes, open borders,
// pixels without a ray) stay empty.
//
// Colours: mapping the colour image onto the depth grid resamples it (and the mesh pass's
// cubic between grid pixels smooths a little more), which softens texture. Where a point and
// its four neighbours lie on one surface and all carry real colours (alpha 255; encoded
// coordinates never do), an unsharp mask restores it: c + (c - mean of the four neighbours),
// clamped. A point with depth but no colour (the colour camera did not see it, often a rim
// pixel) takes the colour of a row or column neighbour on its surface, so the rejection pass
// keeps it.
//
// Encoded colour-image coordinates are repaired where the colour mapping blended two block
// numbers (see repairCoordinate).
//
// Cost: 20 reads per pixel (own point and colour, 12 neighbour points, 4 neighbour colours,
// ray, source colour). The GPU this runs on executes both sides of a branch, so nothing is
// skipped for valid pixels and the neighbourhood is kept this small.
uniform sampler2D inputVertices;
uniform sampler2D inputColors;
uniform sampler2D lookupImageTo3D;

layout(location = 0) out vec4 outVertex;
layout(location = 1) out vec4 outColor;

// Farther apart than a surface at about 80 degrees to the ray would be, plus noise.
bool discontinuous(float za, float zb, float pixels)
{
    return abs(za - zb) > pixels * (0.012 * min(za, zb) + 0.005);
}

ivec2 size;

vec3 pointAt(ivec2 pixel)
{
    bool inside = all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, size));
    vec3 q = texelFetch(inputVertices, clamp(pixel, ivec2(0), size - 1), 0).xyz;
    return inside ? q : vec3(0.0);
}

// The nearer valid pixel on one side: distance 1 or 2 (0 when both are empty).
void side(vec3 near, vec3 far, out float distance, out vec3 point)
{
    distance = near.z > 0.0 ? 1.0 : far.z > 0.0 ? 2.0 : 0.0;
    point = near.z > 0.0 ? near : far;
}

// Encoded colour-image coordinates (blocks of 64 x 64, block number in blue + 256 * alpha,
// position in the block in red and green, mirrored in odd block columns and rows).
vec2 decodeCoordinate(vec4 bytes)
{
    float block = bytes.r + 256.0 * bytes.a;
    float row = floor(block / 32.0), column = block - 32.0 * row;
    float inX = mod(column, 2.0) == 1.0 ? 255.0 - bytes.b : bytes.b;
    float inY = mod(row, 2.0) == 1.0 ? 255.0 - bytes.g : bytes.g;
    return vec2(column * 64.0 + inX / 4.0, row * 64.0 + inY / 4.0);
}

// A colour sample taken across a border between block rows blends two block numbers 32
// apart, which decodes to a point far away; red and green stay right (they run on across
// the border). Such pixels (green 250 and up) take the block, of the nine around the one
// their vertical neighbours decode to, that puts them nearest to those neighbours.
vec4 repairCoordinate(vec4 encoded, vec4 above, vec4 below, bool useAbove, bool useBelow)
{
    vec4 bytes = floor(encoded * 255.0 + 0.5);
    vec4 a = floor(above * 255.0 + 0.5), b = floor(below * 255.0 + 0.5);
    useAbove = useAbove && a.a < 255.0 && a.g < 250.0;
    useBelow = useBelow && b.a < 255.0 && b.g < 250.0;
    if (bytes.g < 250.0 || !(useAbove || useBelow))
        return encoded;
    vec2 reference = useAbove && useBelow ? 0.5 * (decodeCoordinate(a) + decodeCoordinate(b))
                                          : decodeCoordinate(useAbove ? a : b);
    vec2 base = floor(reference / 64.0);
    float bestDistance = 1e9, bestBlock = bytes.r + 256.0 * bytes.a;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            vec2 block = base + vec2(dx, dy);
            float inX = mod(block.x, 2.0) == 1.0 ? 255.0 - bytes.b : bytes.b;
            float inY = mod(block.y, 2.0) == 1.0 ? 255.0 - bytes.g : bytes.g;
            float d = distance(block * 64.0 + vec2(inX, inY) / 4.0, reference);
            bool inside = all(greaterThanEqual(block, vec2(0.0))) && block.x < 32.0 && block.y < 24.0;
            if (inside && d < bestDistance) {
                bestDistance = d;
                bestBlock = block.x + 32.0 * block.y;
            }
        }
    float alpha = floor(bestBlock / 256.0);
    return vec4(bestBlock - 256.0 * alpha, bytes.g, bytes.b, alpha) / 255.0;
}

void main()
{
    size = textureSize(inputVertices, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(inputVertices, pixel, 0);
    vec4 c = texelFetch(inputColors, pixel, 0);

    // Lines: 0 row, 1 column, 2 and 3 the diagonals. Side A is the positive direction.
    const ivec2 directions[4] = ivec2[4](ivec2(1, 0), ivec2(0, 1), ivec2(1, 1), ivec2(1, -1));
    float distA[4], distB[4];
    vec3 pointA[4], pointB[4];
    for (int d = 0; d < 2; ++d) {
        ivec2 step = directions[d];
        side(pointAt(pixel + step), pointAt(pixel + 2 * step), distA[d], pointA[d]);
        side(pointAt(pixel - step), pointAt(pixel - 2 * step), distB[d], pointB[d]);
    }
    for (int d = 2; d < 4; ++d) {
        pointA[d] = pointAt(pixel + directions[d]);
        pointB[d] = pointAt(pixel - directions[d]);
        distA[d] = pointA[d].z > 0.0 ? 1.0 : 0.0;
        distB[d] = pointB[d].z > 0.0 ? 1.0 : 0.0;
    }

    int best = -1;
    float bestScore = 1e9;
    for (int d = 0; d < 4; ++d) {
        float span = (distA[d] + distB[d]) * (d < 2 ? 1.0 : 1.41421356);
        float za = pointA[d].z, zb = pointB[d].z;
        bool usable = distA[d] > 0.0 && distB[d] > 0.0 && !discontinuous(za, zb, span);
        // Shorter spans first; among equal spans the flatter pair.
        float score = span + abs(za - zb) / (0.012 * min(za, zb) + 0.005) / max(span, 1.0);
        if (usable && score < bestScore) {
            bestScore = score;
            best = d;
        }
    }

    vec2 ray = texelFetch(lookupImageTo3D, pixel, 0).xy;
    int chosen = max(best, 0);
    float da = distA[chosen], db = distB[chosen];
    vec3 a = pointA[chosen], b = pointB[chosen];
    ivec2 source = da <= db ? pixel + directions[chosen] * int(da) : pixel - directions[chosen] * int(db);
    vec4 sourceColor = texelFetch(inputColors, clamp(source, ivec2(0), size - 1), 0);

    bool fill = !(p.z > 0.0) && best >= 0 && !isnan(ray.x) && !isnan(ray.y);
    if (fill) {
        // The tables go up once per renderer; a later dataset's lens may differ. Where the
        // table disagrees with the rays of the enclosing pair by more than a few pixels, the
        // interpolated ray is the better one.
        vec2 between = (a.xy / a.z * db + b.xy / b.z * da) / (da + db);
        if (distance(ray, between) > 0.01)
            ray = between;
        float z = (da + db) / (db / a.z + da / b.z);
        outVertex = vec4(ray * z, z, 1.0);
        outColor = sourceColor;
    } else if (p.z > 0.0) {
        // Row and column neighbours at distance 1, with their colours.
        vec3 n[4] = vec3[4](pointA[0], pointB[0], pointA[1], pointB[1]);
        bool ok[4];
        for (int k = 0; k < 4; ++k)
            ok[k] = distA[k / 2] == 1.0 && distB[k / 2] == 1.0 && !discontinuous(p.z, n[k].z, 1.0);
        vec4 below = texelFetch(inputColors, clamp(pixel + ivec2(0, 1), ivec2(0), size - 1), 0);
        vec4 above = texelFetch(inputColors, clamp(pixel - ivec2(0, 1), ivec2(0), size - 1), 0);
        vec4 right = texelFetch(inputColors, clamp(pixel + ivec2(1, 0), ivec2(0), size - 1), 0);
        vec4 left = texelFetch(inputColors, clamp(pixel - ivec2(1, 0), ivec2(0), size - 1), 0);
        vec4 around = right + left + below + above;
        bool sharpen = ok[0] && ok[1] && ok[2] && ok[3] && c.a == 1.0 && around.a == 4.0;
        outVertex = p;
        if (c == vec4(0.0)) {
            vec4 lent[4] = vec4[4](right, left, below, above);
            for (int k = 3; k >= 0; --k) {
                bool beside = ((k & 1) == 0 ? distA[k / 2] : distB[k / 2]) == 1.0;
                if (beside && lent[k] != vec4(0.0) && !discontinuous(p.z, n[k].z, 1.0))
                    c = lent[k];
            }
        }
        // Alpha below 255 marks encoded coordinates (real colours always carry 255).
        outColor = sharpen ? vec4(clamp(2.0 * c.rgb - 0.25 * around.rgb, 0.0, 1.0), c.a)
                           : c.a < 1.0 ? repairCoordinate(c, above, below, ok[3], ok[2]) : c;
    } else {
        outVertex = vec4(0.0);
        outColor = vec4(0.0);
    }
}
