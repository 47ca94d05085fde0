/*
 * Asks the processor once for AVX2 and remembers the answer.
 */
#include "platform/k4a/Cpu.h"

namespace k4a {

bool Cpu::avx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

} // namespace k4a
