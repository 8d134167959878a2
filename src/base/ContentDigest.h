#pragma once

#include <cstddef>
#include <string>

struct ContentDigestFunctions;

// A running 128-bit XXH3 digest. Far faster than MD5 and not meant to stand
// against someone who crafts collisions: it tells whether bytes read again
// are the bytes seen before. The object owns its state.
class ContentDigest {
public:
    // The digest is computed with the widest vector instructions the
    // processor has, unless baseline asks for the plain library's; the value
    // is the same either way.
    explicit ContentDigest(bool baseline = false);
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void update(const void* data, size_t length);
    // The 16 bytes of the digest of everything given so far (the digest
    // may go on).
    std::string value() const;

private:
    const ContentDigestFunctions* kind;
    void* state;
};
