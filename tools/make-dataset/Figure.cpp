#include "tools/make-dataset/Figure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float thighLength = 0.43f, shankLength = 0.42f, ankleHeight = 0.075f;
constexpr float upperArmLength = 0.29f, forearmLength = 0.25f;

// Builds the solids of one pose group by group.
class PoseBuilder {
public:
    explicit PoseBuilder(FigurePose& pose) : pose_(pose) {}

    void beginGroup() { pose_.groups[pose_.groupCount].first = pose_.primitiveCount; }
    void endGroup()
    {
        FigurePose::Group& g = pose_.groups[pose_.groupCount++];
        g.count = pose_.primitiveCount - g.first;
        g.lo = {INFINITY, INFINITY, INFINITY};
        g.hi = {-INFINITY, -INFINITY, -INFINITY};
        for (int i = g.first; i < pose_.primitiveCount; ++i) {
            Vec3 lo, hi;
            pose_.primitives[i].bounds(&lo, &hi);
            g.lo = minVec(g.lo, lo);
            g.hi = maxVec(g.hi, hi);
        }
    }
    void add(const Primitive& p) { pose_.primitives[pose_.primitiveCount++] = p; }

private:
    FigurePose& pose_;
};

// Palm, four fingers and a thumb. `along` runs from the wrist to the finger tips, `across`
// spans the palm's width (thumb side positive), `facing` is the palm's normal.
void addHand(PoseBuilder& b, const Vec3& wrist, const Vec3& along, const Vec3& across, const Vec3& facing, float spread,
             float curl)
{
    const Mat3 palmAxes{facing, along, across};
    b.add(Primitive::ellipsoid(wrist + along * 0.05f, palmAxes, {0.015f, 0.052f, 0.042f}, Material::Skin,
                               SurfaceLabel::Figure));
    for (int i = 0; i < 4; ++i) {
        const float k = static_cast<float>(i) - 1.5f;
        const Vec3 base = wrist + along * 0.088f - across * (k * 0.019f);
        const Vec3 dir = normalize(along - across * (k * spread) + facing * curl);
        const float length = i == 1 || i == 2 ? 0.072f : 0.062f;
        b.add(Primitive::capsule(base, base + dir * length, 0.0092f, Material::Skin, SurfaceLabel::Figure));
    }
    const Vec3 thumbBase = wrist + along * 0.03f + across * 0.034f;
    const Vec3 thumbDir = normalize(along * 0.6f + across * 0.8f + facing * 0.3f);
    b.add(Primitive::capsule(thumbBase, thumbBase + thumbDir * 0.05f, 0.0105f, Material::Skin, SurfaceLabel::Figure));
}

} // namespace

FigurePose Figure::pose(double seconds) const
{
    FigurePose pose;
    PoseBuilder b(pose);

    // Walking counter-clockwise seen from above, facing along the circle.
    const float heading = 2.0f * pi * static_cast<float>(std::fmod(seconds / lapSeconds, 1.0));
    const Vec3 forward{-std::sin(heading), 0, std::cos(heading)};
    const Mat3 body = Mat3::fromUpForward({0, 1, 0}, forward); // x = the figure's left
    const float phase = 2.0f * pi * static_cast<float>(std::fmod(seconds * gaitHz, 1.0));
    const float wave = 2.0f * pi * static_cast<float>(std::fmod(seconds * waveHz, 1.0));

    // Legs in the sagittal plane: hip flexion swings, the knee bends while the leg swings forward.
    const float hipL = 0.3f * std::sin(phase), hipR = -hipL;
    const float kneeL = 0.08f + 0.45f * std::max(0.0f, std::cos(phase));
    const float kneeR = 0.08f + 0.45f * std::max(0.0f, -std::cos(phase));
    auto legExtent = [](float hip, float knee) {
        return thighLength * std::cos(hip) + shankLength * std::cos(hip - knee);
    };
    // The pelvis rides on the longer (stance) leg, which gives the walk its bob.
    const float hipHeight = std::max(legExtent(hipL, kneeL), legExtent(hipR, kneeR)) + ankleHeight;
    const Vec3 root = Vec3{walkRadius * std::cos(heading), hipHeight, walkRadius * std::sin(heading)};
    auto at = [&](const Vec3& local) { return root + body * local; };

    const Mat3 chest = body * Mat3::rotationY(0.1f * std::sin(phase));
    const Vec3 chestCentre{0, 0.34f, 0.01f};
    auto chestPoint = [&](const Vec3& local) { return at(chestCentre) + chest * local; };

    // Head and neck, with a slight nod in step with the gait.
    b.beginGroup();
    const Mat3 headAxes = body * Mat3::rotationX(0.06f * std::sin(2 * phase) - 0.05f);
    b.add(
        Primitive::capsule(at({0, 0.55f, 0.0f}), at({0, 0.66f, 0.012f}), 0.048f, Material::Skin, SurfaceLabel::Figure));
    b.add(Primitive::ellipsoid(at({0, 0.715f, 0.015f}), headAxes, {0.078f, 0.105f, 0.095f}, Material::Hair,
                               SurfaceLabel::Figure));
    b.endGroup();

    b.beginGroup();
    b.add(Primitive::ellipsoid(at({0, 0.05f, 0}), body, {0.165f, 0.13f, 0.11f}, Material::Trousers,
                               SurfaceLabel::Figure));
    b.add(Primitive::ellipsoid(at(chestCentre), chest, {0.17f, 0.22f, 0.115f}, Material::Shirt, SurfaceLabel::Figure));
    b.endGroup();

    // Left arm swings against the left leg; the elbow stays slightly bent.
    {
        b.beginGroup();
        const float swing = -0.3f * std::sin(phase);
        const Vec3 shoulder = chestPoint({0.19f, 0.16f, 0});
        const Vec3 upper = chest * normalize(Vec3{0.1f, -std::cos(swing), std::sin(swing)});
        const Vec3 elbow = shoulder + upper * upperArmLength;
        const float bend = swing + 0.35f + 0.1f * std::sin(phase);
        const Vec3 fore = chest * normalize(Vec3{0.06f, -std::cos(bend), std::sin(bend)});
        const Vec3 wrist = elbow + fore * forearmLength;
        b.add(Primitive::capsule(shoulder, elbow, 0.046f, Material::Sleeve, SurfaceLabel::Figure));
        // The forearm's round end stops short of the palm, like a wrist.
        b.add(Primitive::capsule(elbow, wrist - fore * 0.022f, 0.034f, Material::Skin, SurfaceLabel::Figure));
        const Vec3 inward = normalize(-chest.c0 + fore * dot(chest.c0, fore)); // palm faces the thigh
        const Vec3 across = normalize(cross(inward, fore));
        addHand(b, wrist, fore, across, inward, 0.04f, 0.35f);
        b.endGroup();
    }

    // Right arm raised to the side, the forearm waving in the frontal plane, palm forward.
    {
        b.beginGroup();
        const Vec3 shoulder = chestPoint({-0.19f, 0.16f, 0});
        const float raise = 2.25f + 0.05f * std::sin(wave);
        const Vec3 upper = chest * normalize(Vec3{-std::sin(raise), -std::cos(raise), 0.2f});
        const Vec3 elbow = shoulder + upper * upperArmLength;
        const float swing = pi - 0.1f + 0.45f * std::sin(wave);
        const Vec3 fore = chest * normalize(Vec3{-std::sin(swing), -std::cos(swing), 0.15f});
        const Vec3 wrist = elbow + fore * forearmLength;
        b.add(Primitive::capsule(shoulder, elbow, 0.046f, Material::Sleeve, SurfaceLabel::Figure));
        b.add(Primitive::capsule(elbow, wrist - fore * 0.022f, 0.034f, Material::Skin, SurfaceLabel::Figure));
        const Vec3 facing = normalize(chest.c2 - fore * dot(chest.c2, fore));
        const Vec3 across = normalize(cross(fore, facing)); // towards the head: the thumb side
        addHand(b, wrist, fore, across, facing, 0.1f, 0.05f);
        b.endGroup();
    }

    auto addLeg = [&](float side, float hip, float knee) {
        b.beginGroup();
        const Vec3 hipJoint{side * 0.09f, 0, 0};
        const Vec3 thigh{0, -std::cos(hip), std::sin(hip)};
        const Vec3 shank{0, -std::cos(hip - knee), std::sin(hip - knee)};
        const Vec3 kneeJoint = hipJoint + thigh * thighLength;
        const Vec3 ankle = kneeJoint + shank * shankLength;
        const float toePitch = 0.6f * (hip - knee);
        const Vec3 foot{0, std::sin(toePitch), std::cos(toePitch)};
        b.add(Primitive::capsule(at(hipJoint), at(kneeJoint), 0.068f, Material::Trousers, SurfaceLabel::Figure));
        b.add(Primitive::capsule(at(kneeJoint), at(ankle), 0.05f, Material::Trousers, SurfaceLabel::Figure));
        // A heel or toe that would sink into the floor rests on it instead.
        constexpr float footRadius = 0.037f;
        Vec3 heel = at(ankle + Vec3{0, -0.037f, 0} - foot * 0.045f);
        Vec3 toe = at(ankle + Vec3{0, -0.042f, 0} + foot * 0.15f);
        heel.y = std::max(heel.y, footRadius);
        toe.y = std::max(toe.y, footRadius);
        b.add(Primitive::capsule(heel, toe, footRadius, Material::Shoes, SurfaceLabel::Figure));
        b.endGroup();
    };
    addLeg(1.0f, hipL, kneeL);
    addLeg(-1.0f, hipR, kneeR);

    pose.lo = {INFINITY, INFINITY, INFINITY};
    pose.hi = {-INFINITY, -INFINITY, -INFINITY};
    for (int g = 0; g < pose.groupCount; ++g) {
        pose.lo = minVec(pose.lo, pose.groups[g].lo);
        pose.hi = maxVec(pose.hi, pose.groups[g].hi);
    }
    return pose;
}
