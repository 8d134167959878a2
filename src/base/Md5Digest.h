#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// One running MD5 digest (OpenSSL's EVP interface). The object owns its
// context and frees it however the work around it ends.
class Md5Digest {
public:
    Md5Digest();
    // Carries on from where other stands now; other is not changed.
    Md5Digest(const Md5Digest& other);
    Md5Digest& operator=(const Md5Digest&) = delete;
    ~Md5Digest();

    void update(const void* data, size_t length);
    // The 16 bytes of the digest of everything given; the digest is used up.
    std::string finish();
    // The same as 32 lower-case hex digits.
    std::string finishHex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx;
};
