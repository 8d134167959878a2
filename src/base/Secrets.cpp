#include "base/Secrets.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string.h>

#include "base/Exception.h"

String cryptWith(const char* password, const char* setting)
{
    // crypt_data is large; keep it off small thread stacks.
    auto data = std::make_unique<struct crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* result = crypt_r(password, setting, data.get());
    String out;
    // A failed crypt gives null or a text starting with "*": never a match.
    if (result != nullptr && result[0] != '*')
        out = result;
    explicit_bzero(data.get(), sizeof *data);
    return out;
}

String saltedHash(const char* password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null prefix: the library's preferred scheme; null random bytes: it
    // draws the salt from the system's secure source.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr)
        throw Exception("Cannot hash the password.");
    String hash = cryptWith(password, setting);
    if (hash.isEmpty())
        throw Exception("Cannot hash the password.");
    return hash;
}

String randomLetters(int count)
{
    String letters;
    while (letters.length() < count) {
        unsigned char bytes[16];
        ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception("Cannot draw random letters.");
        for (ssize_t i = 0; i < n && letters.length() < count; ++i) {
            // 234 = 9 * 26: dropping the rest keeps every letter equally likely.
            if (bytes[i] < 234)
                letters.append(static_cast<char>('A' + bytes[i] % 26));
        }
    }
    return letters;
}

bool constantTimeEquals(const String& a, const String& b)
{
    if (a.length() != b.length())
        return false;
    unsigned char diff = 0;
    const char* x = a.c_str();
    const char* y = b.c_str();
    for (int i = 0; i < a.length(); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}
