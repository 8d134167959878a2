#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct XXH3_state_s;

// A running 128-bit XXH3 digest. Far faster than MD5 and not meant to stand
// against someone who crafts collisions: it tells whether bytes read again
// are the bytes seen before. The object owns its state.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void update(const void* data, size_t length);
    // The 16 bytes of the digest of everything given so far (the digest
    // may go on).
    std::string value() const;

private:
    struct Free {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, Free> state;
};
