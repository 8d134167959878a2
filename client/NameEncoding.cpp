/*
 * Turns names into printable ASCII and back. encodeName walks the string one code point at a time
 * and escapes what is not printable; decodeName reads the escapes and writes UTF-8. Neither
 * direction fails: broken UTF-8 goes out byte by byte, and a broken escape stays as text.
 */
#include "NameEncoding.h"

#include <cstdio>

namespace {

// The code point of the UTF-8 sequence at text[i] and its length; a byte
// that does not begin a valid two- or three-byte sequence is its own value.
unsigned codePointAt(const std::string& text, size_t i, size_t& length)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned c = byte(i);
    length = 1;
    // The bounds test comes first, so a sequence cut off at the end of the name is not read past
    // it.
    auto continuation = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    if ((c & 0xE0) == 0xC0 && continuation(i + 1)) {
        unsigned cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        // Overlong forms are refused: C0 AF would give 2F, so C0 counts as a byte of its own. C3
        // A9 gives E9 and passes.
        if (cp >= 0x80) {
            length = 2;
            return cp;
        }
    } else if ((c & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
        unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        if (cp >= 0x800) {
            length = 3;
            return cp;
        }
    }
    return c;
}

void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexDigits(const std::string& text, size_t at, int count)
{
    if (at + static_cast<size_t>(count) > text.size())
        return -1;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        char c = text[at + static_cast<size_t>(k)];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

std::string encodeName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        size_t length = 1;
        unsigned cp = codePointAt(name, i, length);
        char hex[8];
        // "%" is escaped as %25 so that decodeName can tell it from the start of an escape. A line
        // feed becomes %0A and cannot end the line the name travels in.
        if (cp >= 33 && cp <= 126 && cp != '%') {
            out += static_cast<char>(cp);
        } else if (cp <= 255) {
            std::snprintf(hex, sizeof hex, "%%%02X", cp);
            out += hex;
        } else {
            // codePointAt returns at most FFFF, so this writes six characters and the NUL.
            std::snprintf(hex, sizeof hex, "%%u%04X", cp);
            out += hex;
        }
        i += length;
    }
    return out;
}

std::string decodeName(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            int cp = -1;
            size_t used = 0;
            if (i + 1 < text.size() && text[i + 1] == 'u') {
                cp = hexDigits(text, i + 2, 4);
                used = 6;
            } else {
                cp = hexDigits(text, i + 1, 2);
                used = 3;
            }
            // Zero (%00) and -1 (bad or missing digits) both fall through: the "%" is copied as it
            // stands and reading goes on behind it, so "100%" stays "100%".
            if (cp > 0) {
                appendUtf8(out, static_cast<unsigned>(cp));
                i += used;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}
