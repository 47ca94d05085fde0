// What the processor offers beyond the x86-64 baseline the build targets. Kernels with wider
// vectors are chosen at run time (not through ifunc resolvers, which run before sanitizer
// runtimes start), so one binary runs everywhere.
#pragma once

namespace k4a {

class Cpu {
public:
    static bool avx2();
};

} // namespace k4a
