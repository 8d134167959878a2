#pragma once

#include <cstddef>

// The operations behind a ContentDigest.
struct ContentDigestFunctions {
    void* (*create)();
    void (*update)(void* state, const void* data, size_t length);
    void (*value)(const void* state, unsigned char digest[16]);
    void (*free)(void* state);
};

// ContentDigest's digest compiled for processors with AVX2 (x86-64 only),
// nullptr where it is not built; the caller checks the processor first. This
// code is compiled with other instructions than the rest, so it shares no
// inline function with it that the linker could hand to everyone.
const ContentDigestFunctions* wideDigestFunctions();
