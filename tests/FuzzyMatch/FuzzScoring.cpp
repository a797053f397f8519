// libFuzzer entry point over text preparation and scoring (built with clang when ORVANE_FUZZ is on).
#include "FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzymatch::test::exerciseMatcher(data, size);
    return 0;
}
