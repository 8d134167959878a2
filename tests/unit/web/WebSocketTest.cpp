// The WebSocket frame layer: headers, masking, UTF-8, the handshake's
// checks, and the stream the client protocol reads through, fed with frames
// as a browser writes them.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "base/InputStream.h"
#include "web/HTTPRequest.h"
#include "web/WebSocketFrame.h"
#include "web/WebSocketHandshake.h"
#include "web/WebSocketStream.h"

using namespace WebSocketFrame;

namespace {

// Four different bytes, so that masking with the wrong one at some offset changes the result.
// Being fixed, they let the tests below state masked bytes outright.
const unsigned char testMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// A frame as a browser sends it: masked unless told otherwise.
std::string clientFrame(int opcode, const std::string& payload, bool fin = true, bool masked = true)
{
    std::string f;
    // The first byte holds the final-fragment bit and the opcode; fin = false leaves the message
    // open for a continuation frame.
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    unsigned char maskBit = masked ? 0x80 : 0;
    size_t n = payload.size();
    // Picks the shortest length form, since parseHeader refuses longer ones. Under 126 the length
    // sits in the second byte; 126 announces two bytes and 127 eight, high byte first. A payload
    // of 16385 bytes gives 126, 0x40, 0x01, with the mask bit added to the first of these.
    if (n < 126) {
        f += static_cast<char>(maskBit | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(maskBit | 127);
        // Widened to 64 bits first, because shifting a 32-bit size_t by up to 56 would be
        // undefined.
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    std::string body = payload;
    if (masked) {
        f.append(reinterpret_cast<const char*>(testMask), 4);
        applyMask(reinterpret_cast<unsigned char*>(body.data()), body.size(), testMask, 0);
    }
    return f + body;
}

// Takes ints, so values from 0x80 up need no cast in the braces, and zero bytes are kept where a C
// string would end.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// The stream over what a browser sent (then closed its side), with what the
// server wrote back kept.
struct Fed {
    // fds[0] is the server's end, read through raw; fds[1] is the browser's, written by the
    // thread. Reading goes from raw through ws, which unpacks the frames, to lines. Each refers to
    // the one before, and the members' order destroys them in reverse.
    int fds[2];
    std::unique_ptr<InputStream> raw;
    std::string written;
    std::unique_ptr<WebSocketStream> ws;
    std::unique_ptr<InputStream> lines;
    std::string sent;
    std::thread writer;
    explicit Fed(std::string frames) : sent(std::move(frames))
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        // Sent from a thread because a frame of several megabytes does not fit the socket's
        // buffer: sending it here, before anyone reads, would block for good. The thread touches
        // only sent and fds[1].
        writer = std::thread([this] {
            size_t done = 0;
            while (done < sent.size()) {
                // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
                // reader that has gone into an error return, where SIGPIPE would end the whole
                // test program.
                ssize_t n = ::send(fds[1], sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::shutdown(fds[1], SHUT_WR);
        });
        raw = std::make_unique<InputStream>(fds[0], 4096);
        // The stream's answers are collected in written and never cross the socket; returning true
        // tells it that the write succeeded. The callback holds this, so a Fed must stay where it
        // was built.
        ws = std::make_unique<WebSocketStream>(*raw, [this](const char* d, size_t n) {
            written.append(d, n);
            return true;
        });
        lines = std::make_unique<InputStream>(*ws, 4096);
    }
    ~Fed()
    {
        // A writer still sending what was not read stops at once.
        ::shutdown(fds[0], SHUT_RDWR);
        // Joined before the descriptors are closed, so the thread never sends on a number that is
        // closed or already reused.
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Everything the protocol reads, to the end of input.
    std::string all()
    {
        std::string out;
        char buffer[70000];
        int n;
        // Reading is what drives ws: pings are answered and breaches noticed while it runs, so
        // tests look at written and failure() only after it.
        while ((n = lines->read(buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }
    // The close frame's code the server sent (0 when none).
    int closeCode() const
    {
        // The last 0x88 byte is taken as the start of the close frame, which holds while nothing
        // after that byte contains another 0x88.
        size_t at = written.rfind(bytes({0x88}));
        if (at == std::string::npos || at + 4 > written.size())
            return 0;
        // The code follows the head and length bytes, high byte first: 0x03, 0xE8 gives 3 * 256 +
        // 232 = 1000.
        return static_cast<unsigned char>(written[at + 2]) << 8 | static_cast<unsigned char>(written[at + 3]);
    }
};

TEST(WebSocketFrame, HeaderTable)
{
    // The bytes taken count the mask as well: 2 + 4 = 6 for a short length, 2 + 2 + 4 = 8 for the
    // 126 form and 2 + 8 + 4 = 14 for the 127 form. In the second row 0xFE is the mask bit with
    // 126, and 0x01, 0x00 is 256.
    struct Case {
        std::string head;
        int result;  // bytes taken, 0 more needed, -1 malformed
        int opcode;
        uint64_t length;
        const char* error;
    } cases[] = {
        {bytes({0x81, 0x85, 1, 2, 3, 4}), 6, text, 5, ""},
        {bytes({0x82, 0xFE, 0x01, 0x00, 1, 2, 3, 4}), 8, binary, 256, ""},
        {bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}), 14, binary, 65536, ""},
        {bytes({0x02, 0x80, 1, 2, 3, 4}), 6, binary, 0, ""},  // not final
        {bytes({0x81}), 0, 0, 0, ""},
        {bytes({0x81, 0xFE, 0x01}), 0, 0, 0, ""},
        {bytes({0x81, 0x85, 1, 2}), 0, 0, 0, ""},  // mask not there yet
        {bytes({0xC1, 0x80}), -1, 0, 0, "reserved bits set"},
        {bytes({0x83, 0x80}), -1, 0, 0, "unknown opcode"},
        {bytes({0x8B, 0x80}), -1, 0, 0, "unknown opcode"},
        {bytes({0x09, 0x80}), -1, 0, 0, "fragmented control frame"},
        {bytes({0x89, 0xFE, 0x00, 0x7E}), -1, 0, 0, "control frame longer than 125 bytes"},
        {bytes({0x82, 0xFE, 0x00, 0x05}), -1, 0, 0, "length not in its shortest form"},
        {bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}), -1, 0, 0, "length not in its shortest form"},
        {bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), -1, 0, 0, "length with its top bit set"},
    };
    for (const Case& c : cases) {
        Header h;
        const char* error = "";
        // The malformed heads stop before their mask, yet must give -1 and not 0: a breach is
        // reported as soon as it can be seen, without waiting for more bytes.
        int r = parseHeader(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(), h, error);
        EXPECT_EQ(r, c.result) << testing::PrintToString(c.head);
        EXPECT_STREQ(error, c.error) << testing::PrintToString(c.head);
        // Opcode and length mean something only once a whole header was taken.
        if (r > 0) {
            EXPECT_EQ(h.opcode, c.opcode);
            EXPECT_EQ(h.length, c.length);
        }
    }
}

TEST(WebSocketFrame, MaskAtAnyOffsetAndServerHeads)
{
    std::string plain = "The quick brown fox jumps over the lazy dog, twice over.";
    std::string whole = plain;
    applyMask(reinterpret_cast<unsigned char*>(whole.data()), whole.size(), testMask, 0);
    // The same bytes masked in pieces that start anywhere.
    std::string pieces = plain;
    // Steps of 5 against a mask of 4 make pieces start at each of the four mask positions. The
    // last argument is the position within the message, not within the piece; the 56 bytes leave a
    // last piece of one byte.
    for (size_t at = 0; at < pieces.size(); at += 5)
        applyMask(reinterpret_cast<unsigned char*>(pieces.data()) + at, std::min<size_t>(5, pieces.size() - at),
                  testMask, at);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(static_cast<unsigned char>(whole[0]), 'T' ^ 0x37);
    // Offset 5 uses mask byte 5 % 4 = 1, so the mask has wrapped around once.
    EXPECT_EQ(static_cast<unsigned char>(whole[5]), 'u' ^ 0xfa);

    unsigned char head[10];
    EXPECT_EQ(serverHead(head, text, 5), 2u);
    EXPECT_EQ(head[0], 0x81);
    // A plain 5, without 0x80: the server's frames carry no mask.
    EXPECT_EQ(head[1], 5);
    EXPECT_EQ(serverHead(head, binary, 2048), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), bytes({0x82, 126, 0x08, 0x00}));
    EXPECT_EQ(serverHead(head, binary, 70000), 10u);
    // 70000 is 0x11170, so the eight length bytes end in 1, 0x11, 0x70.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 10), bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70}));
}

TEST(WebSocketFrame, Utf8)
{
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x92\xBF",
         true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
        {"\xC3", false},  // unfinished
    };
    for (const Case& c : cases) {
        Utf8Check check;
        // Both calls are needed: feed accepts a sequence that may still be continued, and only
        // complete tells that nothing is left open. The lone 0xC3 fails by the second.
        bool ok = check.feed(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()) && check.complete();
        EXPECT_EQ(ok, c.valid) << testing::PrintToString(c.text);
    }
    // A sequence cut between two pieces is still one.
    Utf8Check split;
    EXPECT_TRUE(split.feed(reinterpret_cast<const unsigned char*>("\xE2\x82"), 2));
    EXPECT_FALSE(split.complete());
    EXPECT_TRUE(split.feed(reinterpret_cast<const unsigned char*>("\xAC"), 1));
    EXPECT_TRUE(split.complete());

    // A bad byte becomes U+FFFD (EF BF BD) and its neighbours stay. The literal is cut after \xFF
    // because a hex escape takes every hex digit that follows, and the b would become part of it.
    EXPECT_EQ(validUtf8("a\xFF"
                        "b\xC3\xBC",
                        5),
              "a\xEF\xBF\xBD"
              "b\xC3\xBC");
    EXPECT_EQ(validUtf8("\xC3", 1), "\xEF\xBF\xBD");
}

TEST(WebSocketHandshake, AcceptKeyOfTheRfcExample)
{
    EXPECT_STREQ(WebSocketHandshake::acceptKey("dGhlIHNhbXBsZSBub25jZQ==").c_str(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, OriginAgainstHost)
{
    struct Case {
        // Spelled with spaces around the colon, in the same joined form as the host. A missing
        // port counts as 80 for http and 443 for https, and the host's case does not matter. A
        // path after the origin, or an empty value on either side, means no match.
        const char* origin;
        const char* host;  // as the request joins its words
        bool same;
    } cases[] = {
        {"http : //127.0.0.1 : 12411", "127.0.0.1 : 12411", true},
        {"http : //Burner.Example : 80", "burner.example", true},
        {"http : //burner.example", "burner.example : 80", true},
        {"https : //burner.example", "burner.example : 443", true},
        {"http : //127.0.0.1 : 12412", "127.0.0.1 : 12411", false},
        {"http : //evil.example : 12411", "127.0.0.1 : 12411", false},
        {"http : //127.0.0.1 : 12411/page", "127.0.0.1 : 12411", false},
        {"null", "127.0.0.1 : 12411", false},
        {"", "127.0.0.1 : 12411", false},
        {"http : //127.0.0.1 : 12411", "", false},
        {"file : //", "127.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSocketHandshake::originMatchesHost(c.origin, c.host), c.same) << c.origin << " / " << c.host;
}

TEST(WebSocketHandshake, Verdicts)
{
    // Stops short of the blank line that ends a request head, so that each case can add its Origin
    // line, or none, and then close the head.
    const std::string good =
        "GET /protocol HTTP/1.1\r\nHost: 127.0.0.1:12411\r\nUpgrade: websocket\r\n"
        "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        std::string head;
        // 101 accepts. A foreign or absent Origin gives 403, missing upgrade headers or a
        // malformed key 400, and another protocol version 426. The last three cases carry a
        // matching Origin, so it cannot be what refuses them.
        int status;
    } cases[] = {
        {good + "Origin: http://127.0.0.1:12411\r\n\r\n", 101},
        {good + "Origin: http://evil.example\r\n\r\n", 403},
        {good + "\r\n", 403},
        {"GET /protocol HTTP/1.1\r\nHost: 127.0.0.1:12411\r\nOrigin: http://127.0.0.1:12411\r\n\r\n", 400},
        {"GET /protocol HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: short==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://h\r\n\r\n",
         400},
        {"GET /protocol HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\nOrigin: http://h\r\n\r\n",
         426},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Written in one go before anything reads: a head this short fits the socket's buffer, so
        // no thread is needed as in Fed.
        ASSERT_EQ(::write(fds[1], c.head.data(), c.head.size()), static_cast<ssize_t>(c.head.size()));
        InputStream in(fds[0], 4096);
        // The sending end is still open, so the request must be complete at its blank line;
        // reading on for the end of input would hang the test.
        HTTPRequest request(in);
        EXPECT_EQ(WebSocketHandshake::check(request).status, c.status) << c.head;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(WebSocketStream, TextMessagesAreLinesAndBinaryMessagesAreBytes)
{
    std::string data(100000, 'x');
    // 7 is odd, so the pattern runs through all 256 byte values, line feeds and zeros included:
    // binary data must arrive without any translation.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    // A text message gets a line feed only if it lacks one, and an empty one is an empty line. The
    // ping sits between the two halves of a fragmented text, which must still come out as one
    // line. Binary fragments are joined with nothing added.
    Fed f(clientFrame(text, "setProtocol 5") + clientFrame(text, "noop\n") + clientFrame(text, "") +
          clientFrame(text, "put", false) + clientFrame(ping, "hi") + clientFrame(continuation, "File a 3") +
          clientFrame(binary, data.substr(0, 3000), false) + clientFrame(continuation, data.substr(3000)) +
          clientFrame(WebSocketFrame::close, bytes({0x03, 0xE8})));
    EXPECT_EQ(f.all(), "setProtocol 5\nnoop\n\nputFile a 3\n" + data);
    // The ping was answered with its payload, the close with the code it
    // carried.
    EXPECT_NE(f.written.find(bytes({0x8A, 0x02, 'h', 'i'})), std::string::npos);
    EXPECT_EQ(f.closeCode(), 1000);
    EXPECT_EQ(f.ws->failure(), "");
}

TEST(WebSocketStream, ReadLineSeesOneLinePerMessage)
{
    Fed f(clientFrame(text, "login bob secret") + clientFrame(text, "listSessions"));
    char line[1024];
    ASSERT_GT(f.lines->readLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "login bob secret\n");
    ASSERT_GT(f.lines->readLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "listSessions\n");
    // The end of input is 0 and not an error, even though no close frame came.
    EXPECT_EQ(f.lines->readLine(line, sizeof line), 0);
    EXPECT_EQ(f.closeCode(), 0);  // the browser went away without a close
}

TEST(WebSocketStream, BreachesEndTheInputWithTheirCloseCode)
{
    struct Case {
        const char* what;
        // Each input breaks one rule. The text of 16385 bytes is one over 16384. The binary
        // message comes as 9 MiB and 8 MiB, 17 MiB in all. 0x03, 0xEC is code 1004. The character
        // cut short is noticed only when the empty last fragment ends the message.
        std::string sent;
        // 1002 stands for a breach of the protocol, 1007 for text that is not UTF-8 and 1009 for a
        // message too big.
        int code;
        std::string failure;
    } cases[] = {
        {"unmasked", clientFrame(text, "noop", true, false), 1002, "frame from the client without a mask"},
        {"reserved bit", bytes({0xC1, 0x80, 1, 2, 3, 4}), 1002, "reserved bits set"},
        {"continuation first", clientFrame(continuation, "x"), 1002, "continuation without a message"},
        {"new message inside one", clientFrame(text, "a", false) + clientFrame(text, "b"), 1002,
         "new message inside a fragmented one"},
        {"text not UTF-8", clientFrame(text, "noop \xFF"), 1007, "text that is not UTF-8"},
        {"text cut inside a character", clientFrame(text, "a\xC3", false) + clientFrame(continuation, ""), 1007,
         "text that is not UTF-8"},
        {"long text", clientFrame(text, std::string(16385, 'a')), 1009, "message too big"},
        {"long binary message",
         clientFrame(binary, std::string(9 << 20, 'a'), false) + clientFrame(continuation, std::string(8 << 20, 'a')),
         1009, "message too big"},
        {"close of one byte", clientFrame(WebSocketFrame::close, "x"), 1002, "close frame of one byte"},
        {"close code that does not exist", clientFrame(WebSocketFrame::close, bytes({0x03, 0xEC})), 1002,
         "close code that does not exist"},
    };
    for (const Case& c : cases) {
        Fed f(c.sent);
        // Must come before the checks: the close code and the failure text arise while the input
        // is read.
        std::string got = f.all();
        EXPECT_EQ(f.closeCode(), c.code) << c.what;
        EXPECT_EQ(f.ws->failure(), c.failure) << c.what;
        // Nothing of a refused text reaches the protocol as a line.
        EXPECT_EQ(got.find('\n'), std::string::npos) << c.what;
    }
}

TEST(WebSocketStream, OutputFramesLinesAndData)
{
    // No input is needed; only what the server side writes is looked at.
    Fed f("");
    ASSERT_TRUE(f.ws->sendLines("OK connected\n", 13));
    // Eight bytes go in and ten come out: 0xFF is replaced by the three bytes of U+FFFD, 8 - 1 + 3
    // = 10. The frame's length therefore has to be counted after the replacement.
    ASSERT_TRUE(f.ws->sendLines("HINT b\xFF\n", 8));
    std::string sector(2048, 's');
    ASSERT_TRUE(f.ws->sendData(sector.data(), sector.size()));
    f.ws->close(1000);
    // After the close, sending reports failure and writes nothing; the comparison of the whole
    // output below would show any byte of it.
    EXPECT_FALSE(f.ws->sendLines("late\n", 5));
    std::string expected = bytes({0x81, 13}) + "OK connected\n" + bytes({0x81, 10}) + "HINT b\xEF\xBF\xBD\n" +
                           bytes({0x82, 126, 0x08, 0x00}) + sector + bytes({0x88, 0x02, 0x03, 0xE8});
    EXPECT_EQ(f.written, expected);
}

}  // namespace
