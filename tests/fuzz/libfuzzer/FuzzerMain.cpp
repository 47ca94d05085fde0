// One libFuzzer program per target; VELTRIX_FUZZ_TARGET names it.
#include "tests/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzTargets::runBytes(VELTRIX_FUZZ_TARGET, data, size);
    return 0;
}
