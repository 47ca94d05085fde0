#version 330 core
// Merge of the cameras into the 3D view. Per pixel:
//   1. the nearest surface among the active cameras, depth along the viewer's forward axis;
//   2. every camera whose surface lies within 3 cm + 1 % of the depth of it contributes
//      (fading out over the second half of that tolerance); cameras well behind the nearest
//      surface see something else and are left out;
//   3. a contributing camera's weight is (its share of the neighbourhood's major cameras,
//      bilinearly upsampled from the reduced weights, + 0.5) times the square root of its
//      per-pixel weight (capture quality times agreement with the viewing direction), so
//      seams between cameras are soft and poor samples yield to good ones, while the cameras
//      that agree still average out each other's noise and colour aliasing;
//   4. the weighted colour is shaded gently by the four lights (normal of the merged surface
//      from its screen-space derivatives): only the brightness changes, by at most +-2 %, so
//      the captured colours, which already hold the scene's light, stay true;
//   5. the depth of the nearest surface is written, so the overlays drawn later are hidden
//      behind the merged surface;
//   6. where the back of a surface is seen first (the front in between went unseen), the
//      pixel takes the colour of the front surface around it, and its depth where that
//      surface encloses it (see fillFromFront).
//   7. the outermost pixel of a rim seen edge-on before a farther surface takes half of that
//      surface's colour (see edgeOnRim), and so does one where every camera that shows the
//      nearest surface sees it stretched along its rays (see stretchLimit).
//      Pixels no camera covers are left untouched: a gap between objects looks the same.
// Without fusion (useFusion 0) the nearest surface's camera alone gives the colour.
// Every camera's colour is first multiplied by its colour correction (colourGains.frag;
// 1 with the cameras' colours left unbalanced), so that cameras with unequal exposure or
// white balance show one surface alike.
// Reads per pixel: 3 per active camera (point, colour, depth) and 1 for its correction, 1
// for the normal of the nearest, and 8 for the weights; a back face to fill up to 4 per active camera for each of
// at most 32 probes, only where most of its neighbourhood is covered; where one camera alone shows
// the nearest surface and another one a farther one, 2 for the rim test; where any camera shows a
// farther surface, 1 per camera on the nearest one for its stretch; and where the rim is seen
// edge-on or stretched up to 4 per active camera for each of its four neighbours and 1 per camera behind.
struct Light {
    vec4 position; // view space
    vec4 intensity;
    float range;
};

uniform sampler2D color[7];
uniform sampler2D vertices[7];
uniform sampler2D normals[7];
uniform sampler2D depth[7];
uniform sampler2D miniWeightsA;
uniform sampler2D miniWeightsB;
uniform sampler2D colourCorrections;
uniform int isCameraActive[7];
uniform mat4 view;
uniform Light lights[4];
uniform int useFusion;
uniform vec4 cameraVector;

in vec2 screenCoord;
out vec4 fragColor;

const float shading = 0.04;
// A triangle whose longest edge is more than this many times longer than on a surface facing
// its camera (about 70 degrees to the rays) places its points with the camera's depth noise,
// which runs along those rays: seen from elsewhere the outline of such a surface stands out
// over whatever lies behind it by about as much (the stretched triangles between a hand and a
// hip or an arm and the torso from close up, where two cameras see the near surface at a
// grazing angle and agree). Where every camera that shows the nearest surface at a pixel sees
// it so, and a neighbour shows the farther surface, the pixel takes half of its colour as at
// an edge-on rim (see edgeOnRim); its depth stays. On generated scenes with sensor faults
// this gained 0.05 dB on close views, 2 and 4 about as much.
const float stretchLimit = 3.0;

// The reduced weights at this screen pixel, bilinear between reduced pixel centres.
void reducedWeights(ivec2 pixel, out vec4 a, out vec4 b)
{
    ivec2 size = textureSize(miniWeightsA, 0);
    if (size.x == 0 || size.y == 0) {
        a = vec4(0.0);
        b = vec4(0.0);
        return;
    }
    vec2 position = (vec2(pixel) + 0.5) / 4.0 - 0.5;
    vec2 base = floor(position);
    vec2 f = position - base;
    ivec2 p0 = clamp(ivec2(base), ivec2(0), size - 1), p1 = clamp(ivec2(base) + 1, ivec2(0), size - 1);
    a = mix(mix(texelFetch(miniWeightsA, p0, 0), texelFetch(miniWeightsA, ivec2(p1.x, p0.y), 0), f.x),
            mix(texelFetch(miniWeightsA, ivec2(p0.x, p1.y), 0), texelFetch(miniWeightsA, p1, 0), f.x), f.y);
    b = mix(mix(texelFetch(miniWeightsB, p0, 0), texelFetch(miniWeightsB, ivec2(p1.x, p0.y), 0), f.x),
            mix(texelFetch(miniWeightsB, ivec2(p0.x, p1.y), 0), texelFetch(miniWeightsB, p1, 0), f.x), f.y);
}

vec3 eye;
vec3 correction[7];

// The nearest surface any active camera shows at a screen pixel: its colour, its depth along
// the viewer's axis and its depth-buffer value, and whether the viewer sees its front; false
// where no camera covers the pixel.
bool surfaceAt(ivec2 q, out vec3 surfaceColor, out float viewDepth, out float bufferDepth, out bool front)
{
    viewDepth = 1e30;
    surfaceColor = vec3(0.0);
    bufferDepth = 1.0;
    front = false;
#define PROBE(i)                                                                            \
    if (isCameraActive[i] == 1) {                                                           \
        vec4 s = texelFetch(vertices[i], q, 0);                                             \
        float d = s.w > 0.0 ? dot(cameraVector.xyz, s.xyz) + view[3].z : 1e30;              \
        if (d < viewDepth) {                                                                \
            viewDepth = d;                                                                  \
            surfaceColor = correction[i] * texelFetch(color[i], q, 0).rgb;                   \
            bufferDepth = texelFetch(depth[i], q, 0).r;                                     \
            front = dot(texelFetch(normals[i], q, 0).xyz, eye - s.xyz) > 0.0;               \
        }                                                                                   \
    }
    PROBE(0) PROBE(1) PROBE(2) PROBE(3) PROBE(4) PROBE(5) PROBE(6)
    return viewDepth < 1e30;
}

// A pixel where the back of a surface shows through a patch of its front that no camera saw
// (the top of a head seen from above, a face turned away from every camera) takes the front
// surface that encloses it on three or four sides within 27 pixels: colour and depth
// interpolated from the nearest front-facing covered pixel on each such side, by inverse
// distance; they must lie within the merge tolerance of each other. On generated scenes
// with sensor faults this left a quarter of the figure and props empty that four sides
// left on views from high above, and added no ghosts; filling uncovered pixels the same way
// gained nothing more there, and would close real gaps (an arm akimbo) elsewhere.
// Bounded on fewer sides, or by sides at different depths (an unseen corner of a box, where
// two faces meet), the pixel takes the colour of the front surfaces found and keeps its own
// depth: the inside of an object never has its colour, but a depth from one face of a
// corner would set the pixel well in front of the other (ghosts). Returns 2 for colour and
// depth, 1 for colour alone, 0 where no side holds a front surface.
const int fillSteps = 8;
const int fillStep[fillSteps] = int[fillSteps](1, 2, 3, 5, 8, 12, 18, 27);
int fillFromFront(ivec2 pixel, ivec2 size, out vec3 fillColor, out float fillDepth)
{
    const ivec2 directions[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    vec3 colorSum = vec3(0.0);
    float depthSum = 0.0, weightSum = 0.0, nearest = 1e30, farthest = -1e30;
    fillColor = vec3(0.0);
    fillDepth = 1.0;
    int sides = 0;
    for (int d = 0; d < 4; ++d) {
        bool found = false;
        for (int k = 0; k < fillSteps && !found; ++k) {
            ivec2 q = pixel + directions[d] * fillStep[k];
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size)))
                break;
            vec3 c;
            float z, bufferDepth;
            bool front;
            if (surfaceAt(q, c, z, bufferDepth, front) && front) {
                float w = 1.0 / float(fillStep[k]);
                colorSum += w * c;
                depthSum += w * bufferDepth;
                weightSum += w;
                nearest = min(nearest, z);
                farthest = max(farthest, z);
                found = true;
            }
        }
        sides += found ? 1 : 0;
    }
    if (sides == 0)
        return 0;
    fillColor = colorSum / weightSum;
    fillDepth = depthSum / weightSum;
    return sides >= 3 && farthest - nearest <= 0.03 + 0.01 * nearest ? 2 : 1;
}

// Whether the nearest surface at a pixel, shown by one camera alone, is the outermost pixel of
// a rim seen edge-on before a farther surface: its normal nearly at right angles to the
// viewer's ray (cos below 0.3), and a 4-neighbour showing that farther surface. The cameras
// that see such a rim face-on place it with their noise along their rays, which runs across
// the viewer's ray, and the merge shows the outermost of them: with sensor faults, near
// surfaces stood about a pixel out over the surfaces behind them (half of the colour error
// along depth edges between two surfaces on views from high above). Such a pixel is as
// likely either surface, so it takes half of each colour and keeps the rim's depth. Several
// cameras agreeing on the rim place it well (mixing there cost PSNR on clean depth).
bool fartherBeside(ivec2 q, float nearestZ, float behindZ, ivec2 size);

const float grazing = 0.3;
const int maxFront = 1;
const float rimMix = 0.5;
bool edgeOnRim(int frontCamera, ivec2 q, float nearestZ, float behindZ, ivec2 size)
{
    vec3 normal = vec3(0.0), point = vec3(0.0);
#define RIM(i)                                                                              \
    if (i == frontCamera) {                                                                 \
        normal = texelFetch(normals[i], q, 0).xyz;                                          \
        point = texelFetch(vertices[i], q, 0).xyz;                                          \
    }
    RIM(0) RIM(1) RIM(2) RIM(3) RIM(4) RIM(5) RIM(6)
    if (abs(dot(normalize(normal), normalize(eye - point))) >= grazing)
        return false;
    return fartherBeside(q, nearestZ, behindZ, size);
}

// Whether a 4-neighbour of q shows the farther surface at behindZ, beyond the merge
// tolerance of the nearest one at nearestZ.
bool fartherBeside(ivec2 q, float nearestZ, float behindZ, ivec2 size)
{
    const ivec2 directions[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    float tolerance = 0.03 + 0.01 * nearestZ;
    for (int d = 0; d < 4; ++d) {
        ivec2 n = q + directions[d];
        if (any(lessThan(n, ivec2(0))) || any(greaterThanEqual(n, size)))
            continue;
        vec3 c;
        float z, bufferDepth;
        bool front;
        if (surfaceAt(n, c, z, bufferDepth, front) && z - nearestZ > tolerance && abs(z - behindZ) < 0.03 + 0.01 * behindZ)
            return true;
    }
    return false;
}

void main()
{
    ivec2 size = textureSize(vertices[0], 0);
    eye = -transpose(mat3(view)) * view[3].xyz;
    ivec2 pixel = clamp(ivec2(screenCoord * vec2(size)), ivec2(0), size - 1);

    for (int i = 0; i < 7; ++i)
        correction[i] = isCameraActive[i] == 1 ? texelFetch(colourCorrections, ivec2(i, 0), 0).rgb : vec3(1.0);

    vec4 v[7];
    float z[7];
    float nearest = 1e30, nearestDepth = 1.0;
    int nearestCamera = -1;
#define FETCH(i)                                                                            \
    v[i] = isCameraActive[i] == 1 ? texelFetch(vertices[i], pixel, 0) : vec4(0.0);          \
    z[i] = v[i].w > 0.0 ? dot(cameraVector.xyz, v[i].xyz) + view[3].z : 1e30;               \
    if (z[i] < nearest) {                                                                   \
        nearest = z[i];                                                                     \
        nearestCamera = i;                                                                  \
        nearestDepth = texelFetch(depth[i], pixel, 0).r;                                    \
    }
    FETCH(0) FETCH(1) FETCH(2) FETCH(3) FETCH(4) FETCH(5) FETCH(6)

    vec4 shareA, shareB;
    reducedWeights(pixel, shareA, shareB);
    float share[7] = float[7](shareA.r, shareA.g, shareA.b, shareA.a, shareB.r, shareB.g, shareB.b);

    float tolerance = 0.03 + 0.01 * nearest;
    // A rim seen edge-on before a farther surface that other cameras show here: half of the
    // farther surface's colour (see edgeOnRim).
    int front = 0;
    float behindNearest = 1e30;
    for (int i = 0; i < 7; ++i) {
        if (z[i] - nearest < tolerance)
            ++front;
        else if (z[i] < behindNearest)
            behindNearest = z[i];
    }
    vec3 behindSum = vec3(0.0);
    float behindWeight = 0.0;
    // Or a surface that every camera showing it sees stretched along its rays.
    bool stretchedFront = useFusion == 1 && behindNearest < 1e30;
#define STRETCHED(i)                                                                        \
    if (stretchedFront && z[i] - nearest < tolerance && texelFetch(color[i], pixel, 0).a >= 1.0 / stretchLimit) \
        stretchedFront = false;
    STRETCHED(0) STRETCHED(1) STRETCHED(2) STRETCHED(3) STRETCHED(4) STRETCHED(5) STRETCHED(6)
    if (useFusion == 1 && behindNearest < 1e30 &&
        ((front <= maxFront && edgeOnRim(nearestCamera, pixel, nearest, behindNearest, size)) ||
         (stretchedFront && fartherBeside(pixel, nearest, behindNearest, size)))) {
        float behindTolerance = 0.03 + 0.01 * behindNearest;
#define BEHIND(i)                                                                           \
    {                                                                                       \
        float b = z[i] - behindNearest;                                                     \
        float w = (share[i] + 0.5) * sqrt(v[i].w) * smoothstep(behindTolerance, 0.5 * behindTolerance, b); \
        if (b >= 0.0 && b < behindTolerance && w > 0.0) {                                   \
            behindSum += w * correction[i] * texelFetch(color[i], pixel, 0).rgb;            \
            behindWeight += w;                                                              \
        }                                                                                   \
    }
        BEHIND(0) BEHIND(1) BEHIND(2) BEHIND(3) BEHIND(4) BEHIND(5) BEHIND(6)
    }
    vec3 colorSum = vec3(0.0), pointSum = vec3(0.0);
    float weightSum = 0.0;
#define MERGE(i)                                                                            \
    {                                                                                       \
        float behind = z[i] - nearest;                                                      \
        float w = useFusion == 1 ? (share[i] + 0.5) * sqrt(v[i].w) * smoothstep(tolerance, 0.5 * tolerance, behind) \
                                 : (i == nearestCamera ? 1.0 : 0.0);                        \
        if (behind < tolerance && w > 0.0) {                                                \
            colorSum += w * correction[i] * texelFetch(color[i], pixel, 0).rgb;             \
            pointSum += w * v[i].xyz;                                                       \
            weightSum += w;                                                                 \
        }                                                                                   \
    }
    MERGE(0) MERGE(1) MERGE(2) MERGE(3) MERGE(4) MERGE(5) MERGE(6)
    bool covered = weightSum > 0.0;
    // Derivatives before any discard, so that every pixel of a 2 x 2 quad takes part.
    vec3 p = (view * vec4(covered ? pointSum / weightSum : vec3(0.0), 1.0)).xyz;
    vec3 n = cross(dFdx(p), dFdy(p));
    // The back of a surface seen first: the front in between went unseen.
    bool back = false;
#define BACK(i)                                                                             \
    if (i == nearestCamera)                                                                 \
        back = dot(texelFetch(normals[i], pixel, 0).xyz, eye - v[i].xyz) < 0.0;
    BACK(0) BACK(1) BACK(2) BACK(3) BACK(4) BACK(5) BACK(6)
    // Only where the reduced weights say that most of the neighbourhood is covered.
    vec3 fillColor;
    float fillDepth;
    int fill = back && shareB.a > 0.5 ? fillFromFront(pixel, size, fillColor, fillDepth) : 0;
    if (fill > 0) {
        fragColor = vec4(fillColor, 1.0);
        gl_FragDepth = fill == 2 ? fillDepth : nearestDepth;
        return;
    }
    if (!covered)
        discard;
    vec3 merged = colorSum / weightSum;
    if (behindWeight > 0.0)
        merged = mix(merged, behindSum / behindWeight, rimMix);

    // Brightness from the four lights relative to the light that could reach this point.
    n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);
    if (dot(n, p) > 0.0)
        n = -n;
    vec3 lit = vec3(0.0), reachable = vec3(0.0);
    for (int l = 0; l < 4; ++l) {
        vec3 toLight = lights[l].position.xyz - p;
        float distanceToLight = length(toLight);
        float attenuation = clamp(1.0 - distanceToLight / max(lights[l].range, 1e-3), 0.0, 1.0);
        attenuation *= attenuation;
        lit += lights[l].intensity.rgb * attenuation * max(dot(n, toLight / max(distanceToLight, 1e-6)), 0.0);
        reachable += lights[l].intensity.rgb * attenuation;
    }
    const vec3 luma = vec3(0.299, 0.587, 0.114);
    float brightness = dot(lit, luma) / max(dot(reachable, luma), 1e-6);
    merged *= 1.0 + shading * (brightness - 0.5);

    fragColor = vec4(clamp(merged, 0.0, 1.0), 1.0);
    gl_FragDepth = nearestDepth;
}
