/*
 * Initialises GLFW and registers its shutdown once, on the first success, however often start is
 * called.
 */
#include "gl/GLFWLibrary.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

bool GLFWLibrary::start()
{
    static bool running = false;
    if (running)
        return true;
    if (glfwInit() != GLFW_TRUE)
        return false;
    running = true;
    std::atexit(glfwTerminate);
    return true;
}
