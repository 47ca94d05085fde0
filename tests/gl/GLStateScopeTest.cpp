/*
 * Checks that GL state changed during a scope is back as it was found once the scope ends. The
 * main test drives a table of cases, each pairing a direct GL read with a change: it sets up the
 * found state, reads it, changes everything inside a scope and compares the readings afterwards.
 * The other tests take and restore a snapshot by hand, and delete bound objects inside a scope.
 * The reads and changes must not disturb one another's state, so the helpers for texture units put
 * the active unit back.
 */
#include "gl/GLObject.h"
#include "gl/GLStateScope.h"
#include "gl/Shader.h"

#include "support/GLContext.h"
#include "support/ShaderFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One piece of state: how a test reads it straight from GL and how a pass might change it.
struct StateCase {
    const char* name;
    // Returns a list because some cases cover several values, such as the four numbers of the
    // viewport.
    std::function<std::vector<GLint>()> read;
    // Must set something other than the state found, or the case could not tell a restored value
    // from an untouched one.
    std::function<void()> change;
};

// For state that is a single integer; a query such as GL_VIEWPORT writes four and would overrun
// the variable.
std::vector<GLint> integer(GLenum what)
{
    GLint value = -1;
    glGetIntegerv(what, &value);
    return {value};
}

std::vector<GLint> enabled(GLenum capability)
{
    return {GLint(glIsEnabled(capability))};
}

// GL reports the 2D texture of the active unit alone, so this switches to the unit and back.
// Leaving it switched would alter the active texture, which is itself one of the cases.
std::vector<GLint> textureOfUnit(int unit)
{
    GLint active = 0, texture = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glActiveTexture(GLenum(active));
    return {texture};
}

// Puts the active unit back, so that filling the units does not undo a choice of active texture
// made before.
void bindToUnit(int unit, GLuint texture)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GLenum(active));
}

// Binds the name once, which makes it an object.
void made(const GLObject& object, GLenum target)
{
    // Kinds not named here fall through to the framebuffer call, so pass only these four. A vertex
    // array has no target and ignores the argument. The object stays bound afterwards.
    if (object.kind() == GLObject::Kind::texture)
        glBindTexture(target, object.get());
    else if (object.kind() == GLObject::Kind::buffer)
        glBindBuffer(target, object.get());
    else if (object.kind() == GLObject::Kind::vertexArray)
        glBindVertexArray(object.get());
    else
        glBindFramebuffer(target, object.get());
}

class GLStateScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        files.write("a.vert", "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n");
        files.write("a.frag", "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    }
    // Each call builds a separate program from the same two files, so two results have different
    // names and can be told apart as the current program.
    std::unique_ptr<Shader> program() const
    {
        return std::make_unique<Shader>(files.path("a.vert"), files.path("a.frag"));
    }

    GLContext context;
    const ShaderFolder files{"state"};
};

} // namespace

// Every piece of state the scope covers is set to one value, changed inside the scope to
// another, and must read back as the first once the scope is gone.
TEST_F(GLStateScopeTest, PutsBackEveryPieceOfStateAPassChanges)
{
    const auto first = program(), second = program();
    ASSERT_TRUE(first->valid && second->valid);
    using K = GLObject::Kind;
    // In these pairs, element 0 is bound as the state found and element 1 by the change inside the
    // scope.
    const GLObject arrays[2] = {GLObject(K::vertexArray), GLObject(K::vertexArray)};
    const GLObject buffers[2] = {GLObject(K::buffer), GLObject(K::buffer)};
    const GLObject framebuffers[2] = {GLObject(K::framebuffer), GLObject(K::framebuffer)};
    // Two textures per unit: 2 * unit is the one found and 2 * unit + 1 the one a change binds, so
    // unit 3 uses 6 and 7.
    std::vector<GLObject> textures;
    for (int k = 0; k < 2 * GLStateScope::State::textureUnits; ++k)
        textures.emplace_back(K::texture);
    for (const GLObject& t : textures)
        made(t, GL_TEXTURE_2D);
    // The bindings these calls leave behind do not matter, as the found state set up below
    // replaces them.
    made(arrays[1], 0);
    made(buffers[1], GL_ARRAY_BUFFER);
    made(framebuffers[1], GL_FRAMEBUFFER);

    std::vector<StateCase> cases = {
        {"program", [] { return integer(GL_CURRENT_PROGRAM); }, [&] { glUseProgram(second->programId()); }},
        {"vertex array", [] { return integer(GL_VERTEX_ARRAY_BINDING); }, [&] { glBindVertexArray(arrays[1].get()); }},
        {"array buffer", [] { return integer(GL_ARRAY_BUFFER_BINDING); },
         [&] { glBindBuffer(GL_ARRAY_BUFFER, buffers[1].get()); }},
        {"active texture", [] { return integer(GL_ACTIVE_TEXTURE); }, [] { glActiveTexture(GL_TEXTURE5); }},
        {"draw framebuffer", [] { return integer(GL_DRAW_FRAMEBUFFER_BINDING); },
         [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1].get()); }},
        {"read framebuffer", [] { return integer(GL_READ_FRAMEBUFFER_BINDING); },
         [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1].get()); }},
        {"viewport",
         [] {
             std::vector<GLint> v(4);
             glGetIntegerv(GL_VIEWPORT, v.data());
             return v;
         },
         [] { glViewport(5, 6, 7, 8); }},
        {"blend", [] { return enabled(GL_BLEND); }, [] { glDisable(GL_BLEND); }},
        {"depth test", [] { return enabled(GL_DEPTH_TEST); }, [] { glEnable(GL_DEPTH_TEST); }},
        {"scissor test", [] { return enabled(GL_SCISSOR_TEST); }, [] { glEnable(GL_SCISSOR_TEST); }},
        {"cull face", [] { return enabled(GL_CULL_FACE); }, [] { glDisable(GL_CULL_FACE); }},
        {"blend factors",
         [] {
             // Colour and alpha factors are read separately, since a scope that kept only the
             // colour pair would lose the alpha pair set below.
             return std::vector<GLint>{integer(GL_BLEND_SRC_RGB)[0], integer(GL_BLEND_DST_RGB)[0],
                                       integer(GL_BLEND_SRC_ALPHA)[0], integer(GL_BLEND_DST_ALPHA)[0]};
         },
         [] { glBlendFunc(GL_ONE, GL_ZERO); }},
        {"blend equations",
         [] {
             return std::vector<GLint>{integer(GL_BLEND_EQUATION_RGB)[0], integer(GL_BLEND_EQUATION_ALPHA)[0]};
         },
         [] { glBlendEquation(GL_FUNC_ADD); }},
        {"cull face mode", [] { return integer(GL_CULL_FACE_MODE); }, [] { glCullFace(GL_BACK); }},
        {"point size",
         [] {
             GLfloat size = 0;
             glGetFloatv(GL_POINT_SIZE, &size);
             // Scaling by 16 keeps fractions of a pixel down to a sixteenth in the integer list:
             // 3.0 reads as 48 and 9.0 as 144.
             return std::vector<GLint>{GLint(size * 16)};
         },
         [] { glPointSize(9.0f); }},
    };
    // The unit is captured by value, because the loop variable is gone by the time the functions
    // run; the textures are captured by reference and outlive them.
    for (int unit = 0; unit < GLStateScope::State::textureUnits; ++unit)
        cases.push_back({"texture unit", [unit] { return textureOfUnit(unit); },
                         [&, unit] { bindToUnit(unit, textures[size_t(2 * unit + 1)].get()); }});

    // The state found: none of it the default, so that a scope putting back defaults fails.
    glUseProgram(first->programId());
    glBindVertexArray(arrays[0].get());
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0].get());
    for (int unit = 0; unit < GLStateScope::State::textureUnits; ++unit)
        bindToUnit(unit, textures[size_t(2 * unit)].get());
    glActiveTexture(GL_TEXTURE2);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0].get());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0].get());
    glViewport(1, 2, 30, 40);
    // Each switch is set opposite to its change: blending and culling go from on to off, depth and
    // scissor test from off to on, so restoring is tested in both directions.
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_CULL_FACE);
    // Four different factors, so that swapping or merging any of them on the way back shows.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_DST_ALPHA);
    glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
    glCullFace(GL_FRONT);
    glPointSize(3.0f);

    std::vector<std::vector<GLint>> before;
    for (const StateCase& c : cases)
        before.push_back(c.read());
    {
        const GLStateScope scope;
        for (const StateCase& c : cases)
            c.change();
        // Guards the test itself: a change without effect would make the comparison after the
        // scope pass for no reason.
        for (size_t k = 0; k < cases.size(); ++k)
            ASSERT_NE(cases[k].read(), before[k]) << cases[k].name << ": the change must show";
    }
    // The texture unit cases share one name, so the index is printed to tell them apart.
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(cases[k].read(), before[k]) << cases[k].name << " " << k;

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A program deleted while current is only marked for deletion, so it is taken out of use
    // before its owner goes.
    glUseProgram(0);
    glBindVertexArray(0);
}

TEST_F(GLStateScopeTest, ReadingTheStateChangesNoneOfItAndRestoringSetsIt)
{
    const GLStateScope::State found = GLStateScope::State::current();
    EXPECT_EQ(GLStateScope::State::current(), found) << "reading the state changes none of it";
    // One changed value is enough: the comparison of snapshots has to notice the point size alone.
    glPointSize(4.0f);
    EXPECT_NE(GLStateScope::State::current(), found);
    found.restore();
    EXPECT_EQ(GLStateScope::State::current(), found);
}

// A renderer replaced while its program was current deletes what the scope found; binding
// that again would be a GL error (which fails the test), so nothing is bound instead.
TEST_F(GLStateScopeTest, WhatWasDeletedInsideTheScopeIsNotBoundAgain)
{
    const auto kept = program();
    auto replaced = program();
    ASSERT_TRUE(kept->valid && replaced->valid);
    GLObject texture(GLObject::Kind::texture), vertexArray(GLObject::Kind::vertexArray);
    GLObject framebuffer(GLObject::Kind::framebuffer);
    // The program and the three objects are made current before the scope starts, so they are what
    // it finds and would put back.
    replaced->use();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glBindVertexArray(vertexArray.get());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    {
        const GLStateScope scope;
        replaced.reset();
        // GL keeps a deleted program alive while it is current; switching to another one here is
        // what lets it go before the scope ends.
        kept->use();
        texture.reset();
        vertexArray.reset();
        framebuffer.reset();
    }
    // Zero means the scope neither brought the deleted program back nor left the one used inside
    // it current.
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM)[0], 0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D)[0], 0);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING)[0], 0);
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING)[0], 0);
}
