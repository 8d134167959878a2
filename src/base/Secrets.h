#pragma once

#include "base/String.h"

// Password hashing and random secrets, shared by the configuration password
// and the client accounts.

// crypt(3) of the password with the given setting (a salt, or a stored hash
// to verify against); "" when crypt fails.
String cryptWith(const char* password, const char* setting);
// A salted hash in the system's preferred crypt scheme, the salt drawn from
// its secure source. Throws "Cannot hash the password." on failure.
String saltedHash(const char* password);
// `count` letters "A" to "Z" from the system's secure random source, each
// equally likely. Throws "Cannot draw random letters." on failure.
String randomLetters(int count);
// Compares two secrets (password hashes) in a time that does not depend on
// where they first differ.
bool constantTimeEquals(const String& a, const String& b);
