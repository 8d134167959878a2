#include "base/ContentDigestWide.h"

#if defined(__x86_64__) && defined(__AVX2__)

// The whole of XXH3 as private functions of this file, so that it is
// compiled with this file's vector instructions.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/ContentDigestXXH3.inc"

const ContentDigestFunctions* wideDigestFunctions() { return &digestFunctions; }

#else

const ContentDigestFunctions* wideDigestFunctions() { return nullptr; }

#endif
