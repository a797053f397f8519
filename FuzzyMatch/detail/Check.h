#pragma once

#include <cstdio>
#include <cstdlib>

// A broken precondition (a scratch array shorter than the call needs, a negative size) is a programming error:
// the program stops at once instead of writing outside the array.
#define FUZZY_CHECK(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]] {                                                                                    \
            std::fprintf(stderr, "fuzzymatch: check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                 \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
