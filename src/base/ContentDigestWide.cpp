#include "base/ContentDigestWide.h"

#if defined(__x86_64__) && defined(__AVX2__)

// The whole of XXH3 as private functions of this file, so that it is
// compiled with this file's vector instructions.
#define XXH_INLINE_ALL
#include <xxhash.h>

bool wideDigestBuilt() { return true; }

void* wideDigestCreate()
{
    XXH3_state_t* state = XXH3_createState();
    if (state != nullptr && XXH3_128bits_reset(state) != XXH_OK) {
        XXH3_freeState(state);
        return nullptr;
    }
    return state;
}

void wideDigestUpdate(void* state, const void* data, size_t length)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, length);
}

void wideDigestValue(const void* state, unsigned char digest[16])
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state)));
    for (int i = 0; i < 16; ++i)
        digest[i] = canonical.digest[i];
}

void wideDigestFree(void* state) { XXH3_freeState(static_cast<XXH3_state_t*>(state)); }

#else

bool wideDigestBuilt() { return false; }
void* wideDigestCreate() { return nullptr; }
void wideDigestUpdate(void*, const void*, size_t) {}
void wideDigestValue(const void*, unsigned char digest[16])
{
    for (int i = 0; i < 16; ++i)
        digest[i] = 0;
}
void wideDigestFree(void*) {}

#endif
