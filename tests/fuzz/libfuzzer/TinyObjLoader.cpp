// The OBJ fuzzer compiles the system's tinyobjloader header itself, so that coverage and the
// sanitizers reach into the parser; the viewer links Debian's library.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
