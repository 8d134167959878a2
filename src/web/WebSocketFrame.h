#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The frame format of a WebSocket (RFC 6455) as this server takes it from a
// browser and writes it back: pure functions over bytes, no I/O. The reading
// side with its limits and its control frames is WebSocketStream.
namespace WebSocketFrame {

enum Opcode { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

// Status codes of a close frame that this server sends.
enum CloseCode {
    normalClosure = 1000,
    protocolError = 1002,
    invalidData = 1007,  // a text that is not UTF-8
    messageTooBig = 1009,
};

struct Header {
    bool fin = false;
    int opcode = 0;
    bool masked = false;
    unsigned char mask[4] = {};
    uint64_t length = 0;
};

// The longest header: two bytes, eight of length, four of mask.
constexpr size_t maxHeaderSize = 14;

// Reads the header at data[0..size). Returns the number of bytes it takes,
// 0 when more bytes are needed to tell, -1 when it is malformed (error then
// names why): reserved bits set, an opcode that does not exist, a control
// frame that is fragmented or longer than 125 bytes, a length written with
// more bytes than it needs or with the top bit set.
int parseHeader(const unsigned char* data, size_t size, Header& header, const char*& error);

// XORs data with the mask, the way a frame's payload is masked: offset is
// the position of data[0] in the payload. Masking twice unmasks.
void applyMask(unsigned char* data, size_t size, const unsigned char mask[4], uint64_t offset);

// The head of an unmasked frame (a server's) with its FIN bit set, written
// to out; returns its size (2, 4 or 10).
size_t serverHead(unsigned char out[10], int opcode, uint64_t length);

// A close frame's code is one a peer may send.
bool validCloseCode(int code);

// Checks UTF-8 across the pieces of one text: overlong forms, surrogates and
// code points past U+10FFFF are refused, as a browser refuses them.
class Utf8Check {
public:
    // False as soon as the bytes cannot be UTF-8, whatever follows.
    bool feed(const unsigned char* data, size_t size);
    // True when no sequence was left unfinished.
    bool complete() const { return needed == 0; }

private:
    int needed = 0;            // continuation bytes still to come
    unsigned char low = 0x80;  // range of the next continuation byte
    unsigned char high = 0xBF;
};

// The text with every byte that does not belong to a UTF-8 sequence replaced
// by U+FFFD: a browser closes the connection on a text frame that is not
// UTF-8, and a tool may print any bytes.
std::string validUtf8(const char* data, size_t size);

}  // namespace WebSocketFrame
