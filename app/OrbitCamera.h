#pragma once

#include "gl/Mat4.h"

// Mouse state of one frame, as the GUI reports it (pixels, y down).
struct OrbitCameraInput {
    float mouseX = 0, mouseY = 0;
    bool leftDown = false;
    bool middleDown = false;
    float wheel = 0;
    bool wantCaptureMouse = false;
};

// The 3D view's camera: orbits `target`, left drag turns, middle drag pans, the wheel zooms.
class OrbitCamera {
public:
    float yaw = -0.62831855f;
    float pitch = -0.2f;
    float distance = 2.6f;
    float target[3] = {0.0f, 0.9f, 0.0f};
    float lastMousePos[2] = {0.0f, 0.0f};
    // Button states of the previous update: a drag starts at the press position, so the
    // frame in which a button goes down moves nothing, however far the mouse went before.
    bool leftWasDown = false;
    bool middleWasDown = false;

    void update(const OrbitCameraInput& input);
    // Puts the eye at `eye` looking along `forward` (world space, any length), orbiting a
    // point `orbitDistance` ahead; a forward without length changes nothing.
    void lookFrom(const float eye[3], const float forward[3], float orbitDistance = 1.0f);
    // Where the eye is and which way it looks, in world space.
    void eyeAndForward(float eye[3], float forward[3]) const;
    Mat4 rotation() const;
    Mat4 viewMatrix() const;
    static Mat4 projectionMatrix(float aspect);
};
