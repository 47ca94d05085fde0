#pragma once

// The generated loader must come before any other GL or GLFW header.
#include <glad/gl.h>
