// Built by a test with only the layer's public include folder: it must not compile, since the
// classes behind the handles are the layer's own.
#include "platform/k4a/Playback.h"
