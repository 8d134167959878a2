#include "base/ContentDigest.h"

#include <xxhash.h>

#include "base/ContentDigestWide.h"
#include "base/Exception.h"

// The library as it is built.
#include "base/ContentDigestXXH3.inc"

namespace {

// The library is built for the oldest processors of its architecture; the
// comparing upload digests every byte it compares, three times as fast with
// AVX2 (on the processors that have it).
bool processorIsWide()
{
#if defined(__x86_64__)
    static const bool wideOnes = wideDigestFunctions() != nullptr && __builtin_cpu_supports("avx2");
    return wideOnes;
#else
    return false;
#endif
}

}  // namespace

ContentDigest::ContentDigest(bool baseline)
    : kind(!baseline && processorIsWide() ? wideDigestFunctions() : &digestFunctions), state(kind->create())
{
    if (state == nullptr)
        throw Exception("cannot start a content digest");
}

ContentDigest::~ContentDigest() { kind->free(state); }

void ContentDigest::update(const void* data, size_t length) { kind->update(state, data, length); }

std::string ContentDigest::value() const
{
    unsigned char digest[16];
    kind->value(state, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
