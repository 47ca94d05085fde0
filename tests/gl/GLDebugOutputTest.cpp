// The tests' contexts report GL errors as they happen, so a faulty call fails its test.
#include "support/GLContext.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(GLDebugOutput, TestContextsAreDebugContextsAndAnErrorFailsTheTestThatMadeIt)
{
    GLContext context;
    ASSERT_TRUE(context.valid());
    ASSERT_TRUE(GLAD_GL_KHR_debug) << "Mesa offers KHR_debug";
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);
    // Synchronous output reports an error inside the faulty call itself, so the checks below can
    // look as soon as the call returns.
    EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));

    struct Case {
        const char* what;
        void (*call)();
        const char* reported;
    };
    const Case cases[] = {
        {"an unknown capability", [] { glEnable(GLenum(0x1234)); }, "GL_INVALID_ENUM"},
        {"a texture that was never made", [] { glBindTexture(GL_TEXTURE_2D, 987654); }, "GL_INVALID_OPERATION"},
        {"a negative size", [] { glViewport(0, 0, -1, 4); }, "GL_INVALID_VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault is made twice: here with no ExpectedGLErrors alive, so it must fail the test,
        // and below with one that collects the message instead.
        EXPECT_NONFATAL_FAILURE(c.call(), c.reported);
        // Clears the error flag so that nothing is left over for the second call.
        while (glGetError() != GL_NO_ERROR) {}
        // Made anew for each case, so its list starts empty and collecting ends before the next
        // case needs a real failure.
        ExpectedGLErrors expected;
        c.call();
        ASSERT_EQ(expected.messages.size(), 1u) << c.what;
        EXPECT_NE(expected.messages[0].find(c.reported), std::string::npos) << expected.messages[0];
        while (glGetError() != GL_NO_ERROR) {}
    }
    // Calls without fault report nothing.
    ExpectedGLErrors none;
    glEnable(GL_BLEND);
    glViewport(0, 0, 4, 4);
    EXPECT_TRUE(none.messages.empty());
}
