#pragma once

#include "gl/GL.h"

// Puts back, when it goes, the GL state it found: a pass that opens one leaves the overlays,
// the GUI or the next technique the state they set themselves, whatever it bound or switched
// on the way (as the GUI's own backend does). Covers what the passes change: the program,
// the vertex array, the array buffer, the active texture unit and the 2D textures of the
// first `State::textureUnits` units, both framebuffer bindings, the viewport, blending (switch,
// factors, equations), the depth and scissor tests, face culling (switch, face) and the point
// size. Needs the context current for its whole life.
class GLStateScope {
public:
    struct State {
        // Veltrix's merge reads four textures of each of seven cameras and three more.
        static constexpr int textureUnits = 32;

        GLint program = 0, vertexArray = 0, arrayBuffer = 0, activeTexture = 0;
        GLint textures[textureUnits] = {};
        GLint drawFramebuffer = 0, readFramebuffer = 0;
        GLint viewport[4] = {};
        GLboolean blend = 0, depthTest = 0, scissorTest = 0, cullFace = 0;
        GLint blendSourceRgb = 0, blendDestinationRgb = 0, blendSourceAlpha = 0, blendDestinationAlpha = 0;
        GLint blendEquationRgb = 0, blendEquationAlpha = 0;
        GLint cullFaceMode = 0;
        GLfloat pointSize = 0;

        // The context's state now.
        static State current();
        void restore() const;
        bool operator==(const State&) const = default;
    };

    GLStateScope() : saved(State::current()) {}
    ~GLStateScope() { saved.restore(); }
    GLStateScope(const GLStateScope&) = delete;
    GLStateScope& operator=(const GLStateScope&) = delete;

private:
    State saved;
};
