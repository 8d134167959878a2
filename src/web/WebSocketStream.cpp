/*
 * Turns the browser's frames into a byte stream and wraps outgoing bytes in frames. readSome
 * drives the input: with no payload left it calls nextFrame, which handles control frames by
 * itself and stops at the next data frame, and endMessage then checks a finished text. Every
 * breach goes through fail to close. Two flags hold the end state: ended stops reading, and a
 * nonzero sentCode stops writing.
 */
#include "web/WebSocketStream.h"

#include <cstring>

#include "base/Log.h"
#include "base/String.h"

using namespace WebSocketFrame;

WebSocketStream::WebSocketStream(InputStream& r, Writer w) : raw(r), write(std::move(w)) {}

// Records the reason before closing, so failure() explains the end even when a close frame had
// gone out already and this one is not sent.
void WebSocketStream::fail(int code, const char* why)
{
    failed = why;
    logWrite(logCommands, String("WebSocket: ").append(why));
    close(code, why);
}

void WebSocketStream::close(int code, const char* reason)
{
    ended = true;
    if (sentCode != 0)
        return;
    // Set before the write, so a second call sends nothing even if this write fails.
    sentCode = code;
    char payload[125];
    // The code goes out high byte first: 1000 becomes 0x03, 0xE8.
    payload[0] = static_cast<char>(code >> 8);
    payload[1] = static_cast<char>(code & 0xFF);
    size_t length = std::strlen(reason);
    // A control frame carries at most 125 bytes; after the two of the code, 123 are left for the
    // reason.
    if (length > sizeof payload - 2)
        length = sizeof payload - 2;
    std::memcpy(payload + 2, reason, length);
    unsigned char head[10];
    size_t n = serverHead(head, WebSocketFrame::close, 2 + length);
    std::string frame(reinterpret_cast<char*>(head), n);
    frame.append(payload, 2 + length);
    write(frame.data(), frame.size());
}

bool WebSocketStream::sendFrame(int opcode, const char* data, size_t length)
{
    if (sentCode != 0)
        return false;
    unsigned char head[10];
    size_t n = serverHead(head, opcode, length);
    // Small frames leave in one piece: a line or a sector with its head.
    if (length <= 65536) {
        char joined[10 + 65536];
        std::memcpy(joined, head, n);
        std::memcpy(joined + n, data, length);
        return write(joined, n + length);
    }
    // A larger payload is written from where it lies rather than copied, and only if its head went
    // out.
    return write(reinterpret_cast<char*>(head), n) && write(data, length);
}

bool WebSocketStream::sendLines(const char* data, size_t length)
{
    Utf8Check check;
    if (check.feed(reinterpret_cast<const unsigned char*>(data), length) && check.complete())
        return sendFrame(text, data, length);
    std::string valid = validUtf8(data, length);
    return sendFrame(text, valid.data(), valid.size());
}

bool WebSocketStream::sendData(const char* data, size_t length) { return sendFrame(binary, data, length); }

// Returns true when reading may go on, false when the input has ended. The buffer holds the 125
// bytes the protocol allows, so h.length must have been bounded before this call.
bool WebSocketStream::controlFrame(const Header& h)
{
    char payload[125];
    int length = static_cast<int>(h.length);
    if (raw.readFully(payload, length) != length) {
        ended = true;
        return false;
    }
    applyMask(reinterpret_cast<unsigned char*>(payload), static_cast<size_t>(length), h.mask, 0);
    if (h.opcode == ping) {
        sendFrame(pong, payload, static_cast<size_t>(length));
        return true;
    }
    if (h.opcode == pong)
        return true;
    // close: answered with the browser's own code, and the input ends.
    if (length == 1) {
        fail(protocolError, "close frame of one byte");
        return false;
    }
    // A close frame without a payload is legal and is answered with the normal code.
    int code = normalClosure;
    if (length >= 2) {
        code = static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
        Utf8Check reason;
        if (!validCloseCode(code)) {
            fail(protocolError, "close code that does not exist");
            return false;
        }
        if (!reason.feed(reinterpret_cast<unsigned char*>(payload + 2), static_cast<size_t>(length - 2)) ||
            !reason.complete()) {
            fail(invalidData, "close reason that is not UTF-8");
            return false;
        }
    }
    close(code);
    return false;
}

// Leaves the state of a data frame ready for readSome, or returns false with ended set. Reading
// exactly the head matters: any byte beyond it is payload and must stay in raw.
bool WebSocketStream::nextFrame()
{
    for (;;) {
        unsigned char head[maxHeaderSize];
        size_t have = 0;
        Header h;
        const char* error = "";
        int size = 0;
        while ((size = parseHeader(head, have, h, error)) == 0) {
            // Two bytes tell how long the head is; read no further than it.
            size_t want = have < 2 ? 2 : have + 1;
            if (have >= 2) {
                size_t length = head[1] & 0x7F;
                // A second byte of 0xFE means a 16-bit length and a mask: 2 + 2 + 4 = 8 bytes of
                // head.
                want = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
            }
            int got = raw.readFully(reinterpret_cast<char*>(head + have), static_cast<int>(want - have));
            if (got <= 0) {
                ended = true;  // the browser went away
                return false;
            }
            have += static_cast<size_t>(got);
        }
        if (size < 0) {
            fail(protocolError, error);
            return false;
        }
        if (!h.masked) {
            fail(protocolError, "frame from the client without a mask");
            return false;
        }
        // Control frames may come between the fragments of a message, so they are handled before
        // any message state is touched.
        if (h.opcode >= WebSocketFrame::close) {
            if (!controlFrame(h))
                return false;
            continue;
        }
        if (h.opcode == continuation ? !inMessage : inMessage) {
            fail(protocolError, inMessage ? "new message inside a fragmented one" : "continuation without a message");
            return false;
        }
        // A continuation keeps these values, so size, last byte and UTF-8 check run across all
        // fragments of a message. With lastByte at 0, an empty text still yields an empty line.
        if (h.opcode != continuation) {
            inMessage = true;
            textMessage = h.opcode == text;
            messageBytes = 0;
            lastByte = 0;
            utf8 = Utf8Check();
        }
        // Tested before the addition below, which therefore cannot overflow.
        if (h.length > maxFrameBytes) {
            fail(messageTooBig, "frame too big");
            return false;
        }
        messageBytes += h.length;
        if (messageBytes > (textMessage ? maxTextMessageBytes : maxBinaryMessageBytes)) {
            fail(messageTooBig, "message too big");
            return false;
        }
        std::memcpy(mask, h.mask, 4);
        frameLeft = h.length;
        frameOffset = 0;
        finalFrame = h.fin;
        return true;
    }
}

bool WebSocketStream::endMessage()
{
    inMessage = false;
    if (!textMessage)
        return true;
    if (!utf8.complete()) {
        fail(invalidData, "text that is not UTF-8");
        return false;
    }
    lineEndDue = lastByte != '\n';
    return true;
}

int WebSocketStream::readSome(char* dest, int n)
{
    for (;;) {
        // Comes before the test of ended, so a complete line still gets its end when the stream
        // has been closed meanwhile.
        if (lineEndDue) {
            lineEndDue = false;
            dest[0] = '\n';
            return 1;
        }
        if (ended || n <= 0)
            return 0;
        if (frameLeft == 0) {
            if (!nextFrame())
                return 0;
            // An empty final frame has no payload whose reading would end the message, so it is
            // ended here.
            if (frameLeft == 0 && finalFrame && !endMessage())
                return 0;
            continue;
        }
        // Never asks for more than the frame holds, or the next frame's head would be taken for
        // payload.
        int want = frameLeft < static_cast<uint64_t>(n) ? static_cast<int>(frameLeft) : n;
        int got = raw.read(dest, want);
        if (got <= 0) {
            ended = true;
            return 0;
        }
        auto* bytes = reinterpret_cast<unsigned char*>(dest);
        // The offset keeps the four-byte mask in step across partial reads: after 5 bytes the next
        // one uses mask byte 1.
        applyMask(bytes, static_cast<size_t>(got), mask, frameOffset);
        frameOffset += static_cast<uint64_t>(got);
        frameLeft -= static_cast<uint64_t>(got);
        if (textMessage && !utf8.feed(bytes, static_cast<size_t>(got))) {
            fail(invalidData, "text that is not UTF-8");
            return 0;
        }
        lastByte = bytes[got - 1];
        if (frameLeft == 0 && finalFrame && !endMessage())
            return 0;
        return got;
    }
}

bool WebSocketStream::waitReadable(int milliseconds, int wakeFd)
{
    // In both cases readSome returns without touching raw, so waiting there could block for
    // nothing.
    if (lineEndDue || ended)
        return true;
    // A frame's payload already buffered can be read at once; anything else
    // is known only once the browser's next bytes are there.
    if (frameLeft > 0 && raw.buffered() > 0)
        return true;
    return raw.available(milliseconds, wakeFd);
}
