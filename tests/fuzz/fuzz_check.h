// SPDX-License-Identifier: MIT
// What every fuzz target shares: a property check that stops the run with
// the broken property named (libFuzzer then keeps the input as a crash).
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond, what)                                                  \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "property broken: %s (%s:%d: %s)\n", (what),     \
                         __FILE__, __LINE__, #cond);                              \
            std::abort();                                                         \
        }                                                                         \
    } while (0)
