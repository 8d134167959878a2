#pragma once

#include <cstddef>

// ContentDigest's digest compiled for processors with AVX2 (x86-64 only).
// The caller checks the processor first. Plain functions on purpose: this
// code is compiled with other instructions than the rest, so it shares no
// inline function with it that the linker could hand to everyone.
bool wideDigestBuilt();
void* wideDigestCreate();
void wideDigestUpdate(void* state, const void* data, size_t length);
void wideDigestValue(const void* state, unsigned char digest[16]);
void wideDigestFree(void* state);
