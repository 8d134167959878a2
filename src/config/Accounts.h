#pragma once

#include <memory>
#include <mutex>

#include "base/String.h"

// The server's own accounts file: one account per line, "id:hash:address".
// Every operation reads the file afresh and runs under the object's lock, so
// two connections never interleave a read-modify-write of the file.
//
// Passwords are stored as crypt hashes. New and changed passwords get a
// salted hash of the system's preferred scheme (the whole "$id$salt$hash"
// text); hashes of the older form (DES crypt with the fixed salt "KW",
// stored without the two salt characters) still verify, so existing files
// keep working. A clear password is never stored.
class Accounts {
public:
    explicit Accounts(String path);

    const String& path() const { return file; }

    // Finds id's line: fills hash and third field (each cut to size - 1
    // characters), or leaves both empty when the id is not in the file.
    void getByID(const char* id, String& hash, String& third, int size);
    // Appends a new account; "ID already in use." when the id exists.
    void add(const char* id, const char* hash, const char* third);
    // Replaces id's hash, keeping its third field; an unknown id changes nothing.
    void changePassword(const char* id, const char* hash);
    // Verifies a clear password against id's stored hash and returns that
    // hash. "Unknown user." or "Invalid password." otherwise.
    String check(const char* id, const char* password);
    void remove(const char* id);
    // Replaces every line that starts with id + ":" (with its line end) by newLine.
    void replaceLine(const char* id, const char* newLine);

    // A salted hash of the preferred scheme, for storing.
    static String hashPassword(const char* password);
    // The old stored form: crypt with salt "KW" without its first two characters.
    static String legacyHash(const char* password);
    static bool verifyPassword(const char* password, const String& stored);
    // What is stored for an id, a hash or an address: ":" (the field
    // separator) and control characters (which would start a new line) become "_".
    static String fieldText(const char* text);

private:
    void getByIDLocked(const String& id, String& hash, String& third, int size);
    void replaceLineLocked(const String& id, const char* newLine);

    String file;
    std::mutex lock;
};

// The process-wide accounts object, built on first use from the configured
// accounts file; replaceAccounts() installs a new one (configuration reload).
std::shared_ptr<Accounts> accounts();
void replaceAccounts(std::shared_ptr<Accounts> replacement);
