/*
 * Translates names between the client's escaped form and plain text. decodeArgument picks one of
 * two decoders by protocol version; both walk the word with a read pointer and a write pointer
 * over the same buffer, so the caller's word is overwritten. encodeName goes the other way and
 * builds a new String, leaving its input alone.
 */
#include "base/Encoding.h"

#include <cstdio>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `count` hex digits at p; -1 when one of them is not a hex digit
// (the terminating zero counts as "not hex", so the scan never runs past it).
int hexNumber(const char* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        int d = hexValue(p[i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

char* putCodePoint(char* out, int cp, bool utf8)
{
    if (cp < 128) {
        *out++ = static_cast<char>(cp);
    } else if (utf8) {
        if (cp < 0x800) {
            *out++ = static_cast<char>(0xC0 | (cp >> 6));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (cp >> 12));
            *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    } else if (cp <= 255) {
        *out++ = static_cast<char>(cp);
    } else {
        *out++ = '_';
    }
    return out;
}

// The write pointer cannot overtake the read pointer: "%XX" is three characters and yields at most
// two bytes, "%uXXXX" is six and yields at most three.
void decodePercent(char* word, bool utf8)
{
    const char* in = word;
    char* out = word;
    while (*in) {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == 0)
            break;  // a lone "%" at the end ends the word
        if (in[1] == 'u') {
            if (in[2] == 0)
                break;
            int cp = hexNumber(in + 2, 4);
            // Zero is refused along with bad digits, because a zero byte would end the word early.
            // Only three characters are skipped and the rest is read as plain text, so "%u12"
            // becomes "_2".
            if (cp <= 0) {
                *out++ = '_';
                in += 3;
            } else {
                out = putCodePoint(out, cp, utf8);
                in += 6;
            }
        } else {
            int cp = hexNumber(in + 1, 2);
            if (cp <= 0) {
                *out++ = '_';
                in += 2;
            } else {
                out = putCodePoint(out, cp, utf8);
                in += 3;
            }
        }
    }
    *out = 0;
}

void decodeBackslash(char* word)
{
    const char* in = word;
    char* out = word;
    while (*in) {
        if (*in != '\\') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == 0)
            break;
        *out++ = in[1] == '_' ? ' ' : in[1];
        in += 2;
    }
    *out = 0;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void decodeArgument(char* word, int protocolVersion, bool utf8)
{
    if (protocolVersion >= 4)
        decodePercent(word, utf8);
    else
        decodeBackslash(word);
}

String encodeName(const char* text)
{
    String out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int cp = *p;
        int used = 1;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
        // The terminating zero is not a continuation byte, so && stops before anything past it is
        // read. Example: C3 A9 gives 0xE9, written "%E9".
        if (p[0] >= 0xC2 && p[0] <= 0xDF && isContinuation(p[1])) {
            cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
            used = 2;
        } else if ((p[0] & 0xF0) == 0xE0 && isContinuation(p[1]) && isContinuation(p[2])) {
            int v = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            // Overlong forms and surrogates are not valid UTF-8: their bytes stand for themselves.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                used = 3;
            }
        }
        // Where no sequence matched, used is still 1 and the single byte is encoded by its own
        // value; this includes each byte of a four-byte sequence.
        p += used;
        char piece[8];
        if (cp >= 33 && cp <= 126 && cp != '%') {
            out.append(static_cast<char>(cp));
            continue;
        }
        if (cp > 255)
            std::snprintf(piece, sizeof piece, "%%u%04X", cp);
        else
            std::snprintf(piece, sizeof piece, "%%%02X", cp);
        out.append(piece);
    }
    return out;
}
