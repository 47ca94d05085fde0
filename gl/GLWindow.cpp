/*
 * Opens a window with a current GL context in three steps (library, window, entry points) and
 * stops at the first that fails, leaving a failure kind and a message instead of throwing. The
 * handle stays non-null only when all three worked, so the destructor needs no other check.
 */
#include "gl/GLWindow.h"

#include "gl/GL.h"
#include "gl/GLFWLibrary.h"

#include <GLFW/glfw3.h>

GLWindow::GLWindow(int width, int height, const char* title, bool visible, bool debugContext)
{
    if (!GLFWLibrary::start()) {
        failed = Failure::glfw;
        problem = "cannot start GLFW (no X display? run under Xvfb)";
        return;
    }
    // GLFW outlives windows: no hint of an earlier window carries over.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, debugContext ? GLFW_TRUE : GLFW_FALSE);
    window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) {
        failed = Failure::window;
        problem = "cannot create a " + std::to_string(width) + " x " + std::to_string(height) + " GL 3.3 window";
        return;
    }
    // The loader asks GLFW for function addresses, which needs a context current on this thread,
    // so this comes first.
    glfwMakeContextCurrent(window);
    if (!gladLoadGL(glfwGetProcAddress)) {
        failed = Failure::loader;
        problem = "cannot load the OpenGL 3.3 entry points";
        glfwDestroyWindow(window);
        window = nullptr;
    }
}

GLWindow::~GLWindow()
{
    if (window)
        glfwDestroyWindow(window);
}
