#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/ClientOutput.h"
#include "base/InputStream.h"
#include "web/WebSocketFrame.h"

// The client protocol over a WebSocket, after the handshake: reads the
// browser's frames from the connection's buffered stream and hands the
// protocol their payload as one byte stream, and frames what the protocol
// sends.
//
// Reading: a text message is one command line (or several); the line end it
// lacks is supplied, so a page may send a line without one. Binary messages
// carry the bytes that follow an upload command. Masking is required of the
// browser; a frame or message beyond the limits, a text that is not UTF-8
// and every breach of the framing end the input with a close frame naming
// the reason. A ping is answered with a pong, a close with a close, and the
// input then ends, as it does when the browser goes away.
//
// Writing: protocol lines go out as text frames (bytes that are not UTF-8
// replaced, which a browser would refuse), the image's sectors as binary
// frames. Nothing is sent after the close frame.
//
// One thread uses it at a time: the connection's own. It owns nothing; the
// raw stream and the writer belong to the connection.
class WebSocketStream : public ByteSource, public ClientOutput {
public:
    // Bounds on what the browser may send.
    static constexpr uint64_t maxFrameBytes = 16 << 20;
    static constexpr uint64_t maxBinaryMessageBytes = 16 << 20;
    static constexpr uint64_t maxTextMessageBytes = 16 << 10;

    // write sends bytes to the browser, false when it could not.
    using Writer = std::function<bool(const char* data, size_t length)>;
    WebSocketStream(InputStream& raw, Writer write);

    int readSome(char* dest, int n) override;
    bool waitReadable(int milliseconds, int wakeFd = -1) override;
    bool sendLines(const char* data, size_t length) override;
    bool sendData(const char* data, size_t length) override;

    // Sends the close frame (once) with code and reason; the input ends.
    void close(int code, const char* reason = "");
    // The code of the close frame sent, 0 while none was.
    int closeSent() const { return sentCode; }
    // Why the input ended when the browser broke the rules; empty otherwise.
    const std::string& failure() const { return failed; }

private:
    bool nextFrame();
    bool controlFrame(const WebSocketFrame::Header& h);
    // The last frame of a message was read: a text must be whole UTF-8.
    bool endMessage();
    void fail(int code, const char* why);
    bool sendFrame(int opcode, const char* data, size_t length);

    InputStream& raw;
    Writer write;
    bool ended = false;  // no more input: closed, failed or gone
    int sentCode = 0;
    std::string failed;
    // The data frame being read.
    bool inMessage = false;  // a message has begun and its last frame not ended
    bool textMessage = false;
    bool finalFrame = false;
    unsigned char mask[4] = {};
    uint64_t frameLeft = 0;    // payload bytes of the frame still to read
    uint64_t frameOffset = 0;  // payload bytes of the frame read
    uint64_t messageBytes = 0;
    unsigned char lastByte = '\n';
    bool lineEndDue = false;  // a text message ended without its line end
    WebSocketFrame::Utf8Check utf8;
};
