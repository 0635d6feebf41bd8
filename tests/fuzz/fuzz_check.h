#pragma once

// What a fuzz target asserts beyond "no crash": a property of the program that must hold for
// every input. A broken one aborts with the property's text, so libFuzzer keeps the input as a
// crash and the replay test of the committed inputs fails on it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                         \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", __FILE__, __LINE__, \
                         #condition, what);                                                 \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)
