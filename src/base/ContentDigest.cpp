#include "base/ContentDigest.h"

#include <xxhash.h>

#include "base/Exception.h"

void ContentDigest::Free::operator()(XXH3_state_s* s) const { XXH3_freeState(s); }

ContentDigest::ContentDigest() : state(XXH3_createState())
{
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        throw Exception("cannot start a content digest");
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::update(const void* data, size_t length) { XXH3_128bits_update(state.get(), data, length); }

std::string ContentDigest::value() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}
