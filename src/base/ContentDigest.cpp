#include "base/ContentDigest.h"

#include <xxhash.h>

#include "base/ContentDigestWide.h"
#include "base/Exception.h"

struct ContentDigest::Kind {
    void* (*create)();
    void (*update)(void*, const void*, size_t);
    void (*value)(const void*, unsigned char*);
    void (*free)(void*);
};

namespace {

void* libraryCreate()
{
    XXH3_state_t* state = XXH3_createState();
    if (state != nullptr && XXH3_128bits_reset(state) != XXH_OK) {
        XXH3_freeState(state);
        return nullptr;
    }
    return state;
}

void libraryUpdate(void* state, const void* data, size_t length)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, length);
}

void libraryValue(const void* state, unsigned char* digest)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state)));
    for (int i = 0; i < 16; ++i)
        digest[i] = canonical.digest[i];
}

void libraryFree(void* state) { XXH3_freeState(static_cast<XXH3_state_t*>(state)); }

const ContentDigest::Kind library = {libraryCreate, libraryUpdate, libraryValue, libraryFree};
const ContentDigest::Kind wide = {wideDigestCreate, wideDigestUpdate, wideDigestValue, wideDigestFree};

// The library is built for the oldest processors of its architecture; the
// comparing upload digests every byte it compares, three times as fast with
// AVX2 (on the processors that have it).
bool processorIsWide()
{
#if defined(__x86_64__)
    static const bool wideOnes = wideDigestBuilt() && __builtin_cpu_supports("avx2");
    return wideOnes;
#else
    return false;
#endif
}

}  // namespace

ContentDigest::ContentDigest(bool baseline)
    : kind(!baseline && processorIsWide() ? &wide : &library), state(kind->create())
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
