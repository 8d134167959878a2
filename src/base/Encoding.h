#pragma once

#include "base/String.h"

// The two argument forms of the client protocol.
//
// Protocol 4 and later percent-encode arguments: "%" + two hex digits or
// "%u" + four hex digits stand for one code point. Older clients escape with
// a backslash ("\_" is a blank). Decoding happens in place: no encoded form
// is shorter than what it decodes to, so the word never grows.

// Decodes `word` in place for the given protocol version; code points from
// 128 on become UTF-8 when `utf8` is set (mkisofs takes UTF-8 names), else
// the byte itself up to 255 and "_" above.
void decodeArgument(char* word, int protocolVersion, bool utf8);

// The reverse, for names sent to the client: the text is read as UTF-8 and
// every code point outside 33..126, and "%", is written as "%XX" or "%uXXXX".
String encodeName(const char* text);
