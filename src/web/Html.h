#pragma once

#include "base/String.h"

// Escaping for every text that reaches a page or a Web Start file from
// outside the web directory: names users and clients chose, tool and drive
// texts, configuration values, the browser's own Host header.
namespace Html {
// &, <, >, " and ' as character references: safe in element content and in
// quoted attribute values alike.
String escape(const String& text);
void appendEscaped(String& out, const char* text, int length);
// The same set of references is what XML needs; kept as its own name so
// that the Web Start arguments say what they are.
inline String xmlEscape(const String& text) { return escape(text); }
// A JSON string literal, quotes included.
String jsonString(const String& text);
}  // namespace Html
