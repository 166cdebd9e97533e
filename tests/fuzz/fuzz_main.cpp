#include "fuzz_targets.h"

// Built once per target with KORVEL_FUZZ_TARGET naming the entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return korvel::fuzz::KORVEL_FUZZ_TARGET(data, size);
}
