#pragma once

#include <string>

// How names travel in command arguments (protocol generation 4 and up): the
// name is read as UTF-8, and every code point outside 33..126, and "%"
// itself, is written as "%XX" (up to 255) or "%uXXXX" (above). A byte that
// is not part of a valid UTF-8 sequence stands for the code point of its
// own value. The server turns the code points back into UTF-8 or Latin-1
// names, as it is configured.
std::string encodeName(const std::string& name);

// The reverse, for names the server sends (listings, image markers):
// "%XX" and "%uXXXX" become the code point's UTF-8 bytes.
std::string decodeName(const std::string& text);
