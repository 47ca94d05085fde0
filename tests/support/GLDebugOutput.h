#pragma once

// Turns every GL error into a failure of the test that made the call: the driver reports
// through KHR_debug, synchronously, so the failure lands inside the offending call. A test
// that provokes errors on purpose holds an `ExpectedGLErrors` while it does.
#include "gl/GL.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

class ExpectedGLErrors;

namespace gl_debug_output {

inline ExpectedGLErrors*& expecting()
{
    static ExpectedGLErrors* current = nullptr;
    return current;
}

void GLAD_API_PTR onMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message, const void*);

// For the current context; false (with a note) on a driver without KHR_debug.
inline bool enable()
{
    if (!GLAD_GL_KHR_debug) {
        std::cerr << "note: no KHR_debug on this driver, GL errors are not reported\n";
        return false;
    }
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(onMessage, nullptr);
    return true;
}

} // namespace gl_debug_output

// While alive, GL errors are collected here instead of failing the test.
class ExpectedGLErrors {
public:
    ExpectedGLErrors() : previous(gl_debug_output::expecting()) { gl_debug_output::expecting() = this; }
    ~ExpectedGLErrors() { gl_debug_output::expecting() = previous; }
    ExpectedGLErrors(const ExpectedGLErrors&) = delete;
    ExpectedGLErrors& operator=(const ExpectedGLErrors&) = delete;

    std::vector<std::string> messages;

private:
    ExpectedGLErrors* previous;
};

inline void GLAD_API_PTR gl_debug_output::onMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei length,
                                                    const GLchar* message, const void*)
{
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    const std::string text(message, length > 0 ? size_t(length) : std::char_traits<char>::length(message));
    if (ExpectedGLErrors* expected = expecting())
        expected->messages.push_back(text);
    else {
        // Also on stderr: a test that captures stdout would swallow the failure's text.
        std::cerr << "GL error: " << text << "\n";
        ADD_FAILURE() << "GL error: " << text;
    }
}
