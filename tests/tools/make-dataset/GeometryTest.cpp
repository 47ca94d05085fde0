// The generator's own geometry: ray / solid intersections agree with the solids' distance
// functions, the tile culling of the figure casts exactly what casting every solid would, the
// figure has a person's proportions and moves smoothly, and the ideal sensor rounds and limits.
#include <algorithm>

#include "app/OrbitCamera.h"
#include "tests/tools/make-dataset/DatasetTestSupport.h"
#include "tools/make-dataset/DepthSensorModel.h"
#include "tools/make-dataset/RayCaster.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/Scene.h"

namespace {

struct ShapeCase {
    const char* name;
    Primitive solid;
};

// The ellipsoid and the box are turned about two axes and the capsule runs obliquely between its
// end points, so a mix-up of local and world axes in intersect, distance or normalAt cannot hide
// behind an axis-aligned pose.
std::vector<ShapeCase> shapes()
{
    const Mat3 tilted = Mat3::rotationY(0.5f) * Mat3::rotationX(0.3f);
    return {{"capsule",
             Primitive::capsule({0.1f, 0.2f, 0.3f}, {0.4f, 0.9f, 0.1f}, 0.05f, Material::Skin, SurfaceLabel::Figure)},
            {"ellipsoid", Primitive::ellipsoid({0.2f, 1.0f, -0.1f}, tilted, {0.17f, 0.22f, 0.11f}, Material::Shirt,
                                               SurfaceLabel::Figure)},
            {"box", Primitive::box({-0.3f, 0.4f, 0.2f}, tilted, {0.2f, 0.1f, 0.3f}, Material::StripeBox,
                                   SurfaceLabel::Props)}};
}

// Shoots 200 rays at each solid and checks every hit against the solid's other methods: distance
// must be zero there, and normalAt must match the slope of distance.
TEST(Geometry, RayHitsLieOnTheSurfaceWithItsNormal)
{
    for (const ShapeCase& s : shapes()) {
        SCOPED_TRACE(s.name);
        Vec3 lo, hi;
        s.solid.bounds(&lo, &hi);
        const Vec3 centre = (lo + hi) * 0.5f;
        int hits = 0;
        for (int k = 0; k < 200; ++k) {
            // Origins around the solid, aimed near its middle; directions deliberately not unit.
            const float a = 0.1f * k, e = 0.37f * k;
            // The bracketed vector has unit length, so every origin lies 2 m from the centre, well
            // outside the solid. The aim strays by up to 0.08 on each axis, which lets some rays
            // pass the thin capsule.
            const Vec3 origin = centre + Vec3{std::cos(a) * std::cos(e), std::sin(e), std::sin(a) * std::cos(e)} * 2.0f;
            const Vec3 aim = centre + Vec3{std::sin(1.3f * k), std::cos(0.7f * k), std::sin(0.9f * k)} * 0.08f;
            // With the factor 0.7 the aim point lies at t = 1 / 0.7, about 1.43, so code that
            // takes t for a distance in metres fails.
            const Vec3 d = (aim - origin) * 0.7f;
            float t;
            if (!s.solid.intersect(origin, d, INFINITY, &t))
                continue;
            ++hits;
            const Vec3 p = origin + d * t;
            EXPECT_NEAR(s.solid.distance(p), 0.0f, 2e-5f);
            // The normal is the distance function's gradient and faces the ray's origin.
            const Vec3 n = s.solid.normalAt(p);
            const float h = 1e-4f;
            // Central differences left undivided: g is 2h times the gradient, hence the division
            // by 2h in the length test below. Its direction needs no scaling.
            const Vec3 g{s.solid.distance(p + Vec3{h, 0, 0}) - s.solid.distance(p - Vec3{h, 0, 0}),
                         s.solid.distance(p + Vec3{0, h, 0}) - s.solid.distance(p - Vec3{0, h, 0}),
                         s.solid.distance(p + Vec3{0, 0, h}) - s.solid.distance(p - Vec3{0, 0, h})};
            // (Near a box edge the difference quotient straddles two faces: skip those.)
            if (std::abs(length(g) / (2 * h) - 1) < 0.01f) {
                EXPECT_GT(dot(n, normalize(g)), 0.99f);
            }
            EXPECT_LT(dot(n, d), 0.0f);
            // t is measured in units of the direction; tMax cuts the hit off; looking away misses.
            float t2;
            // Twice the direction reaches the same point at half the t: a hit at 1.2 comes back as
            // 0.6.
            ASSERT_TRUE(s.solid.intersect(origin, d * 2.0f, INFINITY, &t2));
            EXPECT_NEAR(t2, t / 2, 1e-5f);
            EXPECT_FALSE(s.solid.intersect(origin, d, t * 0.999f, &t2));
            EXPECT_FALSE(s.solid.intersect(origin, d * -1.0f, INFINITY, &t2));
        }
        // Misses are skipped above, so without this floor a solid that no ray hits would pass.
        EXPECT_GT(hits, 50);
    }
}

// Records the figure hits of the culled cast.
struct RecordingSink {
    // Both vectors are indexed by pixel and must be sized by the caller, since hit writes without
    // growing them.
    std::vector<float> t;
    std::vector<const Primitive*> hits;
    void hit(int i, float tt, const Primitive& p, const Vec3&)
    {
        t[i] = tt;
        // Keeps the address, not a copy: the test compares it with the pose's own solids, so the
        // pose must outlive the sink's use.
        hits[i] = &p;
    }
    // A miss leaves the slot as it was preset, so a null pointer in hits still means that no
    // figure solid was seen.
    void miss(int, const Vec3&) {}
    void invalid(int) {}
};

TEST(Geometry, TileCullingCastsExactlyWhatCastingEverySolidDoes)
{
    const Scene scene;
    const int w = 160, h = 120;
    const Mat4 p = OrbitCamera::projectionMatrix(static_cast<float>(w) / h);
    const RayTable rays = RayTable::perspective(w, h, p(0, 0), p(1, 1));
    for (const Vec3 eye : {Vec3{2.0f, 1.3f, -1.5f}, Vec3{-0.4f, 1.9f, 1.6f}, Vec3{0.6f, 0.4f, 1.2f}}) {
        const Vec3 forward = normalize(Vec3{0, 1, 0} - eye);
        // The cross product would vanish for an eye straight above or below the target (0, 1, 0);
        // each eye here stands off to the side.
        const Vec3 right = normalize(cross(Vec3{0, 1, 0}, forward));
        const CameraFrame frame{eye, Mat3{right, cross(forward, right), forward}};
        const RayCaster caster(scene, frame, rays);
        std::vector<float> nearest(w * h);
        RecordingSink staticSink{std::vector<float>(w * h), std::vector<const Primitive*>(w * h)};
        // Runs once per eye: the static scene's depths in nearest serve all four times below.
        caster.castStatic(0, h, nearest.data(), staticSink);
        for (const double seconds : {0.0, 1.3, 4.45, 8.9}) {
            const FigurePose pose = scene.figureAt(seconds);
            // Every pixel against every figure solid is what the tile culling must reproduce.
            RecordingSink culled{std::vector<float>(w * h, -1), std::vector<const Primitive*>(w * h)};
            caster.castFigure(pose, 0, rays.tilesY(), nearest.data(), culled);
            int figurePixels = 0;
            for (int i = 0; i < w * h; ++i) {
                const Vec3 d = frame.ray(rays.slopes()[2 * i], rays.slopes()[2 * i + 1]);
                // Starting from the static depth hides solids behind the scenery. Each hit then
                // lowers the limit: from 3.0, solids at 2.5 and 2.2 leave best at 2.2.
                float best = nearest[i];
                const Primitive* hit = nullptr;
                for (int k = 0; k < pose.primitiveCount; ++k) {
                    float t;
                    if (pose.primitives[k].intersect(eye, d, best, &t)) {
                        best = t;
                        hit = &pose.primitives[k];
                    }
                }
                figurePixels += hit != nullptr;
                ASSERT_EQ(culled.hits[i], hit) << "pixel " << i << " at " << seconds << " s";
                if (hit) {
                    // Compared for exact equality, so the culled cast has to arrive at the very
                    // same float, not just a close one.
                    ASSERT_EQ(culled.t[i], best);
                }
            }
            // Guards against a figure out of view, where both casts would agree on nothing; 200 is
            // about 1% of the 19,200 pixels.
            EXPECT_GT(figurePixels, 200);
        }
    }
}

// Steps through ten seconds at 30 poses a second and compares each pose with the one before.
// Solids are picked by index, so changing their order in the figure changes what is checked here.
TEST(Geometry, TheFigureIsPersonSizedWalksItsCircleAndMovesSmoothly)
{
    const Scene scene;
    FigurePose previous = scene.figureAt(0);
    float thinnest = 1;
    for (int n = 1; n <= 300; ++n) {
        const double seconds = n / 30.0;
        const FigurePose pose = scene.figureAt(seconds);
        SCOPED_TRACE(seconds);
        // Head top about 1.7 m; the feet on the floor.
        const Primitive& head = pose.primitives[1];
        EXPECT_NEAR(head.centre().y + head.size().y, 1.72f, 0.05f);
        EXPECT_GE(pose.lo.y, -0.001f);
        EXPECT_LT(pose.lo.y, 0.03f);
        // The pelvis follows the circle.
        const Primitive& pelvis = pose.primitives[pose.groups[1].first];
        EXPECT_NEAR(std::hypot(pelvis.centre().x, pelvis.centre().z), Figure::walkRadius, 0.01f);
        for (int k = 0; k < pose.primitiveCount; ++k) {
            thinnest = std::min(thinnest, pose.primitives[k].radius());
            // 8 cm in a thirtieth of a second allows at most 2.4 m/s. Solid k must be the same
            // part in both poses for this to mean anything.
            EXPECT_LT(length(pose.primitives[k].centre() - previous.primitives[k].centre()), 0.08f) << k;
        }
        previous = pose;
    }
    EXPECT_LE(thinnest, 0.0125f) << "parts as thin as 2 to 3 cm";
    // It walks: a quarter lap later it is elsewhere.
    const FigurePose a = scene.figureAt(0), b = scene.figureAt(Figure::lapSeconds / 4);
    // The small-step check alone would also pass a figure that stands still.
    EXPECT_GT(length(a.primitives[2].centre() - b.primitives[2].centre()), 0.5f);
}

TEST(Geometry, IdealSensorRoundsToMillimetresWithinItsRange)
{
    const DepthSensorModel ideal(false, 1);
    struct Case {
        float z;
        uint16_t mm;
    };
    // Both limits belong to the range: 0.5 gives 500 and 3.86 gives 3860. Beyond them the depth is
    // 0 rather than the nearest limit, so 0.4994 does not become 499 or 500.
    const Case cases[] = {{0, 0},          {0.4994f, 0},  {0.5f, 500},  {2.0004f, 2000},
                          {2.0006f, 2001}, {3.86f, 3860}, {3.8605f, 0}, {5.0f, 0}};
    std::vector<DepthSensorModel::Sample> samples;
    for (const Case& c : cases)
        samples.push_back({c.z, 1.0f, 0.5f});
    std::vector<uint16_t> depth(samples.size()), ir(samples.size());
    // The eight cases are measured as a single row of pixels, so result i belongs to case i.
    ideal.measure(samples.data(), static_cast<int>(samples.size()), 1, 0, nullptr, depth.data(), ir.data());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(depth[i], cases[i].mm) << cases[i].z;
        // Holds for the out-of-range cases too: infrared keeps its rounded amplitude where depth
        // is 0.
        EXPECT_EQ(ir[i], static_cast<uint16_t>(std::round(DepthSensorModel::amplitude(samples[i])))) << cases[i].z;
    }
    // Compares 0.5 m with 2.0006 m; the samples differ only in distance. The indices follow the
    // order of cases.
    EXPECT_GT(ir[2], ir[4]) << "the infrared return falls with distance";
}

} // namespace
