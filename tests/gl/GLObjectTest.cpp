/*
 * Checks who owns a GL name as its wrapper is moved, reset, released or destroyed. The first test
 * runs a table of object kinds through the same steps, and the second covers giving a name up.
 * Both note the raw name outside the wrapper's block and ask GL afterwards whether the object
 * still exists. That answer means something only if the name was bound or otherwise made an object
 * first, so this step comes before the ownership checks.
 */
#include "gl/GLObject.h"

#include "support/GLContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

// Each kind is made with its own call, lives while it is owned, is handed on by moving and
// deleted exactly once: by its last owner, by reset, or when a move assigns another over it.
TEST(GLObject, EachKindIsMadeHandedOnByMovingAndDeletedByItsLastOwner)
{
    // Declared first and so destroyed last: the wrappers below need the context to delete their
    // objects.
    GLContext context;
    ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
    struct Case {
        GLObject::Kind kind;
        const char* name;
        // Makes the name an object (a name only generated is not one yet), then unbinds it.
        std::function<void(GLuint)> use;
        // Asks GL itself through the glIs* call of the kind, so the answer does not depend on what
        // the wrapper reports.
        std::function<bool(GLuint)> exists;
    };
    // The program entry has an empty first function, because glCreateProgram makes an object at
    // once, while the glGen* calls only reserve a name.
    const Case cases[] = {
        {GLObject::Kind::texture, "texture",
         [](GLuint n) {
             glBindTexture(GL_TEXTURE_2D, n);
             glBindTexture(GL_TEXTURE_2D, 0);
         },
         [](GLuint n) { return glIsTexture(n) == GL_TRUE; }},
        {GLObject::Kind::buffer, "buffer",
         [](GLuint n) {
             glBindBuffer(GL_ARRAY_BUFFER, n);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
         },
         [](GLuint n) { return glIsBuffer(n) == GL_TRUE; }},
        {GLObject::Kind::vertexArray, "vertex array",
         [](GLuint n) {
             glBindVertexArray(n);
             glBindVertexArray(0);
         },
         [](GLuint n) { return glIsVertexArray(n) == GL_TRUE; }},
        {GLObject::Kind::framebuffer, "framebuffer",
         [](GLuint n) {
             glBindFramebuffer(GL_FRAMEBUFFER, n);
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
         },
         [](GLuint n) { return glIsFramebuffer(n) == GL_TRUE; }},
        {GLObject::Kind::renderbuffer, "renderbuffer",
         [](GLuint n) {
             glBindRenderbuffer(GL_RENDERBUFFER, n);
             glBindRenderbuffer(GL_RENDERBUFFER, 0);
         },
         [](GLuint n) { return glIsRenderbuffer(n) == GL_TRUE; }},
        {GLObject::Kind::query, "query",
         [](GLuint n) {
             // A query has no bind call; beginning it is what makes the name an object, and it
             // must end before another of the same target can begin.
             glBeginQuery(GL_SAMPLES_PASSED, n);
             glEndQuery(GL_SAMPLES_PASSED);
         },
         [](GLuint n) { return glIsQuery(n) == GL_TRUE; }},
        {GLObject::Kind::program, "program", [](GLuint) {}, [](GLuint n) { return glIsProgram(n) == GL_TRUE; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLuint name = 0;
        {
            GLObject made(c.kind);
            name = made.get();
            ASSERT_NE(name, 0u);
            EXPECT_EQ(made.kind(), c.kind);
            c.use(name);
            // Without this check, a name that never became an object would pass for a deleted one
            // further down.
            ASSERT_TRUE(c.exists(name));
            GLObject moved(std::move(made));
            EXPECT_EQ(made.get(), 0u) << "the moved-from object owns nothing";
            EXPECT_EQ(moved.get(), name);
            made.reset(); // deletes nothing
            EXPECT_TRUE(c.exists(name));
            GLObject assigned;
            assigned = std::move(moved);
            EXPECT_EQ(assigned.get(), name);
            EXPECT_TRUE(c.exists(name));
        }
        EXPECT_FALSE(c.exists(name)) << "its last owner deleted it";

        GLObject first(c.kind), second(c.kind);
        const GLuint firstName = first.get(), secondName = second.get();
        c.use(firstName);
        c.use(secondName);
        // The wrapper's first object must go at the assignment, not at the end of the block, while
        // the second one survives under its new owner.
        first = std::move(second);
        EXPECT_FALSE(c.exists(firstName)) << "assigning over an object deletes it";
        EXPECT_TRUE(c.exists(secondName));
        first.reset();
        EXPECT_EQ(first.get(), 0u);
        EXPECT_FALSE(c.exists(secondName));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A name given up is the caller's: the wrapper forgets it and deletes nothing when it goes.
TEST(GLObject, AReleasedNameOutlivesItsWrapper)
{
    GLContext context;
    ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
    GLuint name = 0;
    {
        GLObject texture(GLObject::Kind::texture);
        glBindTexture(GL_TEXTURE_2D, texture.get());
        glBindTexture(GL_TEXTURE_2D, 0);
        const GLuint held = texture.get();
        // Releasing returns the name and leaves 0 behind, so a second release has nothing to give
        // and returns 0.
        name = texture.release();
        EXPECT_EQ(name, held);
        EXPECT_EQ(texture.get(), 0u);
        EXPECT_EQ(texture.release(), 0u);
    }
    EXPECT_TRUE(glIsTexture(name));
    // With the wrapper out of the picture, the caller has to delete the texture.
    glDeleteTextures(1, &name);
    EXPECT_FALSE(glIsTexture(name));
}
