#pragma once

// GLFW stays started from the first window of a process to its exit. Ending it with each
// window closed the display connection every time: an X server without -noreset resets
// when its last client leaves and drops the connections of the next window made at once,
// and every window after the first paid for the display and driver start-up again.
// GLFW calls belong to the process's main thread.
class GLFWLibrary {
public:
    // Starts GLFW if it is not running (it ends at exit); false when it cannot start (no X
    // display), and a later call tries again.
    static bool start();
};
