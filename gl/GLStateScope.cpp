/*
 * Reads a chosen set of GL state into a plain struct and writes it back later, so that code in
 * between may change it. State::current queries the bindings, viewport, switches, blending,
 * culling and point size; restore sets the same values again, passing object names through ifAlive
 * first. Both must run with the same context current. State outside this set, such as texture
 * targets other than 2D, is not covered.
 */
#include "gl/GLStateScope.h"

namespace {

void setEnabled(GLenum capability, GLboolean enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

// A name deleted since it was saved (a renderer replaced while its program was current)
// would be an error to bind again; nothing is bound in its place.
GLuint ifAlive(GLint name, GLboolean(GLAD_API_PTR* exists)(GLuint))
{
    return name != 0 && exists(GLuint(name)) ? GLuint(name) : 0;
}

} // namespace

GLStateScope::State GLStateScope::State::current()
{
    State s;
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    // The 2D binding belongs to the active unit, so the loop has to switch units. The active unit
    // is saved before the loop changes it and put back afterwards, so that taking the snapshot
    // leaves the context as it was.
    for (int unit = 0; unit < textureUnits; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.textures[unit]);
    }
    glActiveTexture(GLenum(s.activeTexture));
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSourceRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDestinationRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSourceAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDestinationAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blendEquationRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blendEquationAlpha);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFaceMode);
    glGetFloatv(GL_POINT_SIZE, &s.pointSize);
    return s;
}

void GLStateScope::State::restore() const
{
    glUseProgram(ifAlive(program, glIsProgram));
    glBindVertexArray(ifAlive(vertexArray, glIsVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, ifAlive(arrayBuffer, glIsBuffer));
    for (int unit = 0; unit < textureUnits; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, ifAlive(textures[unit], glIsTexture));
    }
    // Has to follow the loop, which leaves its last unit active.
    glActiveTexture(GLenum(activeTexture));
    // Name 0 is the default framebuffer, so when the saved one was deleted meanwhile, drawing goes
    // there. Draw and read are bound separately because they can differ.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ifAlive(drawFramebuffer, glIsFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ifAlive(readFramebuffer, glIsFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    setEnabled(GL_BLEND, blend);
    setEnabled(GL_DEPTH_TEST, depthTest);
    setEnabled(GL_SCISSOR_TEST, scissorTest);
    setEnabled(GL_CULL_FACE, cullFace);
    glBlendFuncSeparate(GLenum(blendSourceRgb), GLenum(blendDestinationRgb), GLenum(blendSourceAlpha),
                        GLenum(blendDestinationAlpha));
    glBlendEquationSeparate(GLenum(blendEquationRgb), GLenum(blendEquationAlpha));
    glCullFace(GLenum(cullFaceMode));
    glPointSize(pointSize);
}
