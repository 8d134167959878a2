/*
 * Looks up, checks and edits accounts in a text file that is read again for each operation, with
 * nothing cached between calls. The public methods that touch the file take the lock, pass the id
 * through fieldText and then call the Locked helpers; the mutex is not recursive, so the helpers
 * must not lock again. An empty hash from getByIDLocked means "no such account", which add,
 * changePassword and check build on. At the end stands the shared object that the rest of the
 * process uses.
 */
#include "config/Accounts.h"

#include <cstdio>
#include <cstring>
#include <string.h>

#include "base/Exception.h"
#include "base/Secrets.h"
#include "base/UniqueFile.h"
#include "config/Config.h"

namespace {

String cut(const char* text, int n, int size)
{
    // The limit counts one place for a terminator, as a C buffer would: size 20 keeps at most 19
    // characters.
    if (n > size - 1)
        n = size - 1;
    return String(text, n);
}

}  // namespace

Accounts::Accounts(String path) : file(std::move(path)) {}

String Accounts::fieldText(const char* text)
{
    String out(text);
    for (int i = 0; i < out.length(); ++i) {
        // Unsigned, so that the bytes of UTF-8 letters, 128 and up, are not taken for negative
        // values below 32. "a:b" becomes "a_b"; lookups fold the id the same way, so they find
        // what add() stored.
        unsigned char c = static_cast<unsigned char>(out.charAt(i));
        if (c == ':' || c < 32 || c == 127)
            out.setCharAt(i, '_');
    }
    return out;
}

String Accounts::hashPassword(const char* password) { return saltedHash(password); }

String Accounts::legacyHash(const char* password)
{
    String full = cryptWith(password, "KW");
    if (full.length() < 2)
        throw Exception("Cannot hash the password.");
    // crypt puts the two salt characters in front of its result; the old form is stored without
    // them.
    return full.substring(2);
}

bool Accounts::verifyPassword(const char* password, const String& stored)
{
    if (stored.isEmpty())
        return false;
    if (stored.charAt(0) == '$') {
        // crypt reads scheme and salt from the front of the stored text, so the same password
        // gives the same whole text again. An empty result is a failed crypt and never matches.
        String computed = cryptWith(password, stored.c_str());
        return !computed.isEmpty() && constantTimeEquals(computed, stored);
    }
    String full = cryptWith(password, "KW");
    return full.length() > 2 && constantTimeEquals(full.substring(2), stored);
}

void Accounts::getByID(const char* id, String& hash, String& third, int size)
{
    std::lock_guard<std::mutex> guard(lock);
    getByIDLocked(fieldText(id), hash, third, size);
}

void Accounts::getByIDLocked(const String& id, String& hash, String& third, int size)
{
    if (size < 20)
        throw Exception("Accounts::getByID: size = %d.", size);
    hash = "";
    third = "";
    // A missing file is an error and not an empty list, so the file must exist even before the
    // first add().
    UniqueFile f(std::fopen(file.c_str(), "r"));
    if (!f)
        throw Exception("Cannot open %s.", file.c_str());
    char text[1024];
    while (std::fgets(text, sizeof text, f.get())) {
        char* first = std::strchr(text, ':');
        if (first == nullptr)
            continue;
        char* second = std::strchr(first + 1, ':');
        if (second == nullptr)
            continue;
        if (second == first + 1)
            continue;  // no hash: not an account
        // The length is compared as well as the text: "bob" must not match the line of "bobby",
        // nor the other way round.
        if (static_cast<int>(first - text) != id.length() || std::strncmp(text, id.c_str(), id.length()) != 0)
            continue;
        const char* rest = second + 1;
        // The third field ends at the line end or at a further ":", so anything behind a fourth
        // colon-separated part is ignored.
        int restLength = static_cast<int>(std::strcspn(rest, ":\n"));
        hash = cut(first + 1, static_cast<int>(second - first - 1), size);
        third = cut(rest, restLength, size);
        return;
    }
}

void Accounts::add(const char* rawId, const char* rawHash, const char* rawThird)
{
    std::lock_guard<std::mutex> guard(lock);
    String id = fieldText(rawId);
    String oldHash, oldThird;
    getByIDLocked(id, oldHash, oldThird, 1024);
    if (!oldHash.isEmpty())
        throw Exception("ID already in use.");
    UniqueFile f(std::fopen(file.c_str(), "a"));
    if (!f)
        throw Exception("Cannot write to the accounts file.");
    String entry = id;
    entry.append(":").append(fieldText(rawHash)).append(":").append(fieldText(rawThird)).append("\n");
    // Output is buffered, so a full disk may show only at the flush or the close; both are checked
    // before the account counts as added.
    if (std::fputs(entry.c_str(), f.get()) < 0 || std::fflush(f.get()) != 0)
        throw Exception("Cannot write to the accounts file.");
    if (std::fclose(f.release()) != 0)
        throw Exception("Cannot write to the accounts file.");
}

void Accounts::changePassword(const char* rawId, const char* rawHash)
{
    std::lock_guard<std::mutex> guard(lock);
    String id = fieldText(rawId);
    String oldHash, third;
    getByIDLocked(id, oldHash, third, 1024);
    if (oldHash.isEmpty())
        return;  // an unknown id: nothing to change
    String entry = id;
    entry.append(":").append(fieldText(rawHash)).append(":").append(third).append("\n");
    replaceLineLocked(id, entry.c_str());
}

String Accounts::check(const char* rawId, const char* password)
{
    std::lock_guard<std::mutex> guard(lock);
    String hash, third;
    getByIDLocked(fieldText(rawId), hash, third, 1024);
    if (hash.isEmpty())
        throw Exception("Unknown user.");
    if (!verifyPassword(password, hash))
        throw Exception("Invalid password.");
    return hash;
}

void Accounts::remove(const char* id)
{
    std::lock_guard<std::mutex> guard(lock);
    // An empty replacement drops the line; for an unknown id the file is written back as it was.
    replaceLineLocked(fieldText(id), "");
}

void Accounts::replaceLine(const char* id, const char* newLine)
{
    std::lock_guard<std::mutex> guard(lock);
    // Only the id is cleaned here. The new line goes in as given and has to bring its own "\n", or
    // it runs into the line behind it.
    replaceLineLocked(fieldText(id), newLine);
}

void Accounts::replaceLineLocked(const String& id, const char* newLine)
{
    std::string text;
    text.reserve(10000);
    {
        UniqueFile f(std::fopen(file.c_str(), "r"));
        if (!f)
            throw Exception(String("Cannot open ").append(file));
        char piece[4096];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f.get())) > 0)
            text.append(piece, n);
        // A read error ends the loop just like the end of the file; going on would write back a
        // shortened list.
        if (std::ferror(f.get()))
            throw Exception(String("Cannot open ").append(file));
    }
    // The key is compared at line starts only, and its ":" keeps "bob" from matching "bobby:".
    // With "bob:h1:x" and "eve:h2:y", replacing bob swaps the first line and copies the second
    // unchanged.
    std::string key = id.str() + ":";
    std::string result;
    result.reserve(text.size() + 100);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, key.size(), key) == 0)
            result.append(newLine);
        else
            result.append(text, pos, next - pos);
        pos = next;
    }
    // Opening for writing empties the file, so the whole result has to be in memory by now.
    UniqueFile f(std::fopen(file.c_str(), "w"));
    if (!f)
        throw Exception(String("Cannot write ").append(file));
    if (std::fwrite(result.data(), 1, result.size(), f.get()) != result.size() || std::fflush(f.get()) != 0)
        throw Exception(String("Cannot write ").append(file));
    if (std::fclose(f.release()) != 0)
        throw Exception(String("Cannot write ").append(file));
}

namespace {
std::mutex processAccountsLock;
std::shared_ptr<Accounts> processAccounts;
}  // namespace

std::shared_ptr<Accounts> accounts()
{
    std::lock_guard<std::mutex> guard(processAccountsLock);
    if (!processAccounts)
        processAccounts = std::make_shared<Accounts>(config().accountsFile);
    // Callers share ownership: one that still holds the old object can finish with it after
    // replaceAccounts(). Installing a null pointer makes the next call build a new object from the
    // configuration.
    return processAccounts;
}

void replaceAccounts(std::shared_ptr<Accounts> replacement)
{
    std::lock_guard<std::mutex> guard(processAccountsLock);
    processAccounts = std::move(replacement);
}
