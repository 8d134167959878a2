/*
 * Checks the parsing of a request head and the choice of content types and error pages. Parsed
 * plays the browser by writing a text into one end of a socket pair, and HTTPRequest reads it from
 * the other end. The tests then look at the parsed fields, at the exception text, or at what the
 * parser left unread in the stream.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "web/HTTPRequest.h"

namespace {

// Parses a request head sent through a socket pair, as a browser would send it.
struct Parsed {
    int fds[2];
    std::unique_ptr<InputStream> in;
    explicit Parsed(const std::string& head)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        // The whole text is written before anyone reads, so it has to fit into the socket's
        // buffer. The shutdown that follows lets the reader meet the end of input instead of
        // waiting for more.
        EXPECT_EQ(::write(fds[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
        ::shutdown(fds[1], SHUT_WR);
        in = std::make_unique<InputStream>(fds[0], 4096);
    }
    ~Parsed()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

// Returns the exception text, or an empty string when the head is accepted.
std::string parseError(const std::string& head)
{
    Parsed p(head);
    try {
        HTTPRequest r(*p.in);
        return "";
    } catch (const Exception& e) {
        return e.what();
    }
}

TEST(HTTPRequest, RequestLineAndHeaders)
{
    Parsed p("GET /a:b HTTP/1.0\r\nHost: example:80\r\nContent-Length: 12\r\n\r\nbody");
    HTTPRequest r(*p.in);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.uri, "/a:b");
    EXPECT_EQ(r.protocol, "HTTP/1.0");
    // The port is cut from the host, while the colon in the URI stays.
    EXPECT_EQ(r.host, "example");
    EXPECT_EQ(r.contentLength, 12);
    // Zeroed so that the four bytes read below form a terminated string. The parser must stop
    // right behind the empty line and leave the body in the stream.
    char rest[8] = {};
    EXPECT_EQ(p.in->read(rest, 4), 4);
    EXPECT_STREQ(rest, "body");
}

TEST(HTTPRequest, ParseErrors)
{
    struct Case {
        const char* head;
        const char* error;
    } cases[] = {
        {"", "method expected"},
        {"GET\n", "URI expected"},
        {"GET /\n", "protocol expected"},
        {"GET / HTTP/1.0 extra\n", "EOL expected"},
        {"GET / HTTP/1.0\nFoo bar\n\n", ": expected"},
        {"GET / HTTP/1.0\n\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.head), c.error) << c.head;
}

TEST(HTTPRequest, OtherMethodsKeepOnlyTheMethod)
{
    Parsed p("TAVP\nnoop\n");
    HTTPRequest r(*p.in);
    EXPECT_EQ(r.method, "TAVP");
    EXPECT_TRUE(r.uri.isEmpty());
    // The parser stops behind the method, so the rest of that line has to be skipped before the
    // next line can be read.
    HTTPTokenizer(*p.in).skipLine();
    char line[16];
    p.in->readLine(line, sizeof line);
    EXPECT_STREQ(line, "noop\n");
}

TEST(HTTPRequest, AcceptLanguageSortedByQuality)
{
    Parsed p("GET / HTTP/1.0\nAccept-Language: de-DE,en;q=0.5, fr;q=0.85\n\n");
    HTTPRequest r(*p.in);
    // Quality is kept in hundredths: none given counts as 100, 0.85 as 85 and 0.5 as 50. That puts
    // fr before en, although en came first.
    ASSERT_EQ(r.acceptLanguage.count, 3);
    const auto& e = r.acceptLanguage.entries;
    EXPECT_STREQ(e[0].language, "de");
    EXPECT_STREQ(e[0].country, "DE");
    EXPECT_EQ(e[0].quality, 100);
    EXPECT_STREQ(e[1].language, "fr");
    EXPECT_EQ(e[1].quality, 85);
    EXPECT_STREQ(e[2].language, "en");
    // A missing country is two blanks, not an empty string.
    EXPECT_STREQ(e[2].country, "  ");
    EXPECT_EQ(e[2].quality, 50);
}

TEST(HTTPResponse, ContentTypesAndErrorPage)
{
    EXPECT_STREQ(HTTPResponse::contentType("/x/README"), "text/plain");
    EXPECT_STREQ(HTTPResponse::contentType("/x/data.bin"), "application/octet-stream");
    // Only a dot in the last part of the path starts an extension, so /dir.d/README counts as
    // having none and is plain text.
    EXPECT_STREQ(HTTPResponse::contentType("/x.y/page.html"), "text/html");
    EXPECT_STREQ(HTTPResponse::contentType("/dir.d/README"), "text/plain");
    // Browsers run a script module only when it comes as JavaScript.
    EXPECT_STREQ(HTTPResponse::contentType("/client/app.js"), "text/javascript");
    HTTPResponse r = HTTPResponse::notImplemented();
    EXPECT_EQ(r.status, 501);
    EXPECT_NE(r.body.indexOf("<h1>Error 501: Not Implemented</h1>"), -1);
}

}  // namespace
