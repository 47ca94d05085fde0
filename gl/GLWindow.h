#pragma once

#include <string>

struct GLFWwindow;

// A window with a current OpenGL 3.3 core context and its entry points loaded: the viewer's
// own, or a hidden one for the tools, benchmarks and tests that draw into it and read the
// pixels back. Needs an X display (Xvfb will do). GLFW is started with the first window and
// runs until the process ends (see GLFWLibrary). Made, used and destroyed on the main thread.
class GLWindow {
public:
    enum class Failure { none, glfw, window, loader };

    // A debug context reports every GL error through KHR_debug (tests ask for one).
    GLWindow(int width, int height, const char* title, bool visible = false, bool debugContext = false);
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool valid() const { return failed == Failure::none; }
    Failure failure() const { return failed; }
    // What failed, in words for a console message.
    const std::string& error() const { return problem; }
    GLFWwindow* handle() const { return window; }

private:
    GLFWwindow* window = nullptr;
    Failure failed = Failure::none;
    std::string problem;
};
