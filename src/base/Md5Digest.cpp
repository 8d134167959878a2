/*
 * Feeds data piece by piece into an OpenSSL MD5 context that the constructors make ready or throw,
 * and reads the result out once, raw or as hex built from the raw form.
 */
#include "base/Md5Digest.h"

#include <openssl/evp.h>

#include <cstdio>

#include "base/Exception.h"

void Md5Digest::Free::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Md5Digest::Md5Digest() : ctx(EVP_MD_CTX_new())
{
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw Exception("cannot start an MD5 digest");
}

Md5Digest::Md5Digest(const Md5Digest& other) : ctx(EVP_MD_CTX_new())
{
    if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), other.ctx.get()) != 1)
        throw Exception("cannot copy an MD5 digest");
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::update(const void* data, size_t length) { EVP_DigestUpdate(ctx.get(), data, length); }

std::string Md5Digest::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Md5Digest::finishHex()
{
    std::string raw = finish();
    std::string hex;
    char pair[3];
    // The unsigned type makes byte 255 print as "ff"; a negative char would widen to "ffffffff".
    // Byte 10 gives "0a".
    for (unsigned char byte : raw) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}
