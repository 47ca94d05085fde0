#include "app/OrbitCamera.h"

#include <cmath>

Mat4 OrbitCamera::rotation() const
{
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    Mat4 r = Mat4::identity();
    r(0, 0) = cy;
    r(0, 1) = sy * sp;
    r(0, 2) = -sy * cp;
    r(1, 0) = 0;
    r(1, 1) = cp;
    r(1, 2) = sp;
    r(2, 0) = sy;
    r(2, 1) = -cy * sp;
    r(2, 2) = cy * cp;
    return r;
}

void OrbitCamera::update(const OrbitCameraInput& in)
{
    // Outside the window the GUI reports a huge negative position; a drag across that edge
    // would otherwise spin the camera by millions of radians.
    const bool valid = in.mouseX > -1e30f && in.mouseY > -1e30f && lastMousePos[0] > -1e30f && lastMousePos[1] > -1e30f;
    const float dx = valid ? in.mouseX - lastMousePos[0] : 0.0f;
    const float dy = valid ? in.mouseY - lastMousePos[1] : 0.0f;

    if (in.leftDown && leftWasDown && !in.wantCaptureMouse) {
        yaw += dx * 0.01f;
        pitch -= dy * 0.01f;
    }
    if (in.middleDown && middleWasDown && !in.wantCaptureMouse) {
        const Mat4 inverse = invertOrIdentity(rotation());
        const Vec4 right = inverse * Vec4{1, 0, 0, 0};
        const Vec4 up = inverse * Vec4{0, 1, 0, 0};
        const float h = dx * 0.002f * distance;
        const float v = dy * 0.002f * std::sqrt(distance);
        target[0] += right.x * h + up.x * v;
        target[1] += right.y * h + up.y * v;
        target[2] += right.z * h + up.z * v;
    }
    // A NaN wheel value is "not 0" and zooms out, as any non-positive value does.
    if (!(in.wheel == 0.0f) && !in.wantCaptureMouse)
        distance *= in.wheel > 0.0f ? 0.9f : 1.1f;

    lastMousePos[0] = in.mouseX;
    lastMousePos[1] = in.mouseY;
    leftWasDown = in.leftDown;
    middleWasDown = in.middleDown;
}

Mat4 OrbitCamera::viewMatrix() const
{
    return Mat4::translation(0, 0, distance) * rotation() * Mat4::translation(-target[0], -target[1], -target[2]);
}

Mat4 OrbitCamera::projectionMatrix(float aspect)
{
    const float f = std::cos(0.3926991f) / std::sin(0.3926991f);
    const float nearPlane = 0.01f, farPlane = 1000.0f;
    Mat4 p;
    p(0, 0) = -f / aspect;
    p(1, 1) = f;
    p(2, 2) = (farPlane + nearPlane) / (farPlane - nearPlane);
    p(2, 3) = 1.0f;
    p(3, 2) = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    return p;
}

void OrbitCamera::eyeAndForward(float eye[3], float forward[3]) const
{
    // The view looks along its +z; the world's direction of it is the rotation undone.
    const Vec4 f = invertOrIdentity(rotation()) * Vec4{0, 0, 1, 0};
    forward[0] = f.x;
    forward[1] = f.y;
    forward[2] = f.z;
    for (int i = 0; i < 3; ++i)
        eye[i] = target[i] - distance * forward[i];
}

void OrbitCamera::lookFrom(const float eye[3], const float forward[3], float orbitDistance)
{
    const float length = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
    if (!(length > 0.0f) || !(orbitDistance > 0.0f))
        return;
    const float f[3] = {forward[0] / length, forward[1] / length, forward[2] / length};
    // The inverse of eyeAndForward's direction: (-sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    pitch = std::atan2(f[1], std::sqrt(f[0] * f[0] + f[2] * f[2]));
    yaw = std::atan2(-f[0], f[2]);
    distance = orbitDistance;
    for (int i = 0; i < 3; ++i)
        target[i] = eye[i] + orbitDistance * f[i];
}
