/*
 * Decodes and encodes WebSocket frame headers, masks payloads and checks or repairs UTF-8. The
 * functions keep no state between calls, so the caller tracks the bytes read so far and the
 * payload offset. Only Utf8Check remembers anything, namely an unfinished sequence between two
 * feeds; validUtf8 uses a fresh one for each attempt.
 */
#include "web/WebSocketFrame.h"

#include <cstring>

namespace WebSocketFrame {

// Starts from the first byte on every call, so after a 0 the caller passes the same bytes again
// with more behind them. By then some fields of h may already be set; they count only when the
// result is positive.
int parseHeader(const unsigned char* data, size_t size, Header& h, const char*& error)
{
    if (size < 2)
        return 0;
    unsigned char b0 = data[0], b1 = data[1];
    if (b0 & 0x70) {
        error = "reserved bits set";
        return -1;
    }
    h.fin = (b0 & 0x80) != 0;
    h.opcode = b0 & 0x0F;
    bool control = (h.opcode & 0x8) != 0;
    // Opcodes 0 to 2 pass the first comparison; 3 to 7 and 11 to 15 are refused.
    if (h.opcode > binary && h.opcode != close && h.opcode != ping && h.opcode != pong) {
        error = "unknown opcode";
        return -1;
    }
    h.masked = (b1 & 0x80) != 0;
    uint64_t length = b1 & 0x7F;
    size_t at = 2;
    if (length == 126) {
        if (size < at + 2)
            return 0;
        // The length is big-endian: the bytes 0x01 0x2C give 300. Values below 126 fit in the
        // second header byte and are refused here.
        length = static_cast<uint64_t>(data[2]) << 8 | data[3];
        at += 2;
        if (length < 126) {
            error = "length not in its shortest form";
            return -1;
        }
    } else if (length == 127) {
        if (size < at + 8)
            return 0;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = length << 8 | data[2 + i];
        at += 8;
        if (length >> 63) {
            error = "length with its top bit set";
            return -1;
        }
        if (length <= 0xFFFF) {
            error = "length not in its shortest form";
            return -1;
        }
    }
    // Tested only once the extended length is decoded, so that length holds the real size and not
    // the marker 126 or 127.
    if (control && (!h.fin || length > 125)) {
        error = !h.fin ? "fragmented control frame" : "control frame longer than 125 bytes";
        return -1;
    }
    h.length = length;
    if (h.masked) {
        if (size < at + 4)
            return 0;
        std::memcpy(h.mask, data + at, 4);
        at += 4;
    } else {
        std::memset(h.mask, 0, 4);
    }
    return static_cast<int>(at);
}

void applyMask(unsigned char* data, size_t size, const unsigned char mask[4], uint64_t offset)
{
    // Eight bytes at a time: the mask repeats every four, so a word of the
    // mask turned to the offset serves every aligned step.
    unsigned char turned[8];
    // With offset 5, turned starts with mask[1] and runs 1, 2, 3, 0, 1, 2, 3, 0.
    for (int k = 0; k < 8; ++k)
        turned[k] = mask[(offset + static_cast<uint64_t>(k)) & 3];
    uint64_t word;
    std::memcpy(&word, turned, 8);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        // memcpy lets data start at any address, and since both words are loaded the same way,
        // byte order does not matter.
        std::memcpy(&x, data + i, 8);
        x ^= word;
        std::memcpy(data + i, &x, 8);
    }
    // i is a multiple of 8 here, so i & 7 begins again at turned[0] for the last bytes.
    for (; i < size; ++i)
        data[i] ^= turned[i & 7];
}

size_t serverHead(unsigned char out[10], int opcode, uint64_t length)
{
    out[0] = static_cast<unsigned char>(0x80 | (opcode & 0x0F));
    if (length < 126) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
    return 10;
}

bool validCloseCode(int code)
{
    // Refuses 1004 to 1006, 1015 to 2999 and everything outside 1000 to 4999.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool Utf8Check::feed(const unsigned char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        // A sequence may be split between feeds: after E2 82 needed is 1 and complete() is false,
        // until AC in the next feed ends it.
        if (needed > 0) {
            if (c < low || c > high)
                return false;
            --needed;
            // Only the first continuation byte can have a narrowed range; those after it take the
            // full 80 to BF.
            low = 0x80;
            high = 0xBF;
            continue;
        }
        if (c < 0x80)
            continue;
        // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            needed = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            needed = 2;
            if (c == 0xE0)
                low = 0xA0;  // no overlong three-byte forms
            else if (c == 0xED)
                high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            needed = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
    }
    return true;
}

std::string validUtf8(const char* data, size_t size)
{
    std::string out;
    out.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        // The longest valid sequence that starts here, or none.
        size_t length = 0;
        // Stops at the first n that forms a complete sequence: E2 82 AC fails as two bytes and
        // passes as three.
        for (size_t n = 2; n <= 4 && length == 0 && i + n <= size; ++n) {
            Utf8Check check;
            if (check.feed(bytes + i, n) && check.complete())
                length = n;
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so a text ending in the cut sequence E2 82 gets two
            // replacement characters.
            ++i;
        } else {
            out.append(data + i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace WebSocketFrame
