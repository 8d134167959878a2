#include "web/HTTPRequest.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/TimeText.h"

namespace {
// The headers HTTPRequest::header keeps, and the longest value it keeps (a
// longer one is left out, as if the header had not been sent).
const char* const keptHeaderNames[] = {
    "Host", "Origin", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"};
constexpr int keptValueLimit = 4096;
}  // namespace

// Looks one byte ahead through mark and reset, so the byte stays in the stream for the next read;
// negative at the end.
int HTTPTokenizer::peek()
{
    in.mark(1);
    int c = in.read();
    in.reset();
    return c;
}

// Splits the stream into words and line ends. Blanks and other control characters separate words,
// while a colon or comma is a word by itself: "Host: a:80" gives Host, colon, a, colon, 80.
HTTPTokenizer::Kind HTTPTokenizer::next()
{
    word = String();
    int c;
    for (;;) {
        c = in.read();
        if (c < 0)
            return END;
        if (c == '\n')
            return EOL;
        if (c == '\r') {
            // CR LF counts as one line end. Left unread, the LF would look like an empty line and
            // end the headers too early.
            if (peek() == '\n')
                in.read();
            return EOL;
        }
        if (c > 32)
            break;
    }
    word.append(static_cast<char>(c));
    if (c == ':' || c == ',')
        return WORD;
    // Limits the memory one word can take; the rest of a longer word comes back as the next word.
    while (word.length() < 1024) {
        int d = peek();
        if (d < 0) {
            // A word cut off by the end of the stream is dropped, not returned half read.
            word = String();
            return END;
        }
        if (d <= 32 || d == ':' || d == ',')
            break;
        word.append(static_cast<char>(in.read()));
    }
    return WORD;
}

// Discards everything up to and including the line end, with the same three forms of line end as
// next.
void HTTPTokenizer::skipLine()
{
    for (;;) {
        int c = in.read();
        if (c < 0 || c == '\n')
            return;
        if (c == '\r') {
            if (peek() == '\n')
                in.read();
            return;
        }
    }
}

// Takes one word such as "de-AT;q=0.8" and inserts it by quality. Words that do not start with two
// letters are ignored, which covers the wildcard and a "q=0.8" split off by a blank.
void AcceptLanguage::add(const String& w)
{
    if (count >= 20 || w.length() < 2)
        return;
    const char* s = w.c_str();
    Entry e;
    e.language[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    e.language[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    e.language[2] = 0;
    if (e.language[0] < 'a' || e.language[0] > 'z' || e.language[1] < 'a' || e.language[1] > 'z')
        return;
    int i = 2;
    // Two blanks stand for no country.
    std::strcpy(e.country, "  ");
    if (w.length() > 4 && (s[2] == '-' || s[2] == '_')) {
        e.country[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[3])));
        e.country[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[4])));
        if (e.country[0] < 'A' || e.country[0] > 'Z' || e.country[1] < 'A' || e.country[1] > 'Z')
            return;
        i = 5;
    }
    // Quality is kept in hundredths: q=0.8 gives 80, q=0.85 gives 85, and no q or q=1 gives 100.
    // The terminating zero of the string stops each of these comparisons before it can run past
    // the end.
    e.quality = 100;
    if (s[i] == ';' && s[i + 1] == 'q' && s[i + 2] == '=') {
        i += 3;
        while (s[i] == '0')
            ++i;
        if (s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            e.quality = 10 * (s[i + 1] - '0');
            if (std::isdigit(static_cast<unsigned char>(s[i + 2])))
                e.quality += s[i + 2] - '0';
        }
    }
    // Entries stay sorted from best to worst, and equal qualities keep the browser's order. With
    // 100 and 80 present, a new 80 goes last and a 90 goes between them.
    int at = 0;
    while (at < count && entries[at].quality >= e.quality)
        ++at;
    for (int k = count; k > at; --k)
        entries[k] = entries[k - 1];
    entries[at] = e;
    ++count;
    Log::process().debug("AcceptLanguage", "%c%c%c%c %d", e.language[0], e.language[1], e.country[0], e.country[1],
                         e.quality);
}

HTTPRequest::HTTPRequest(InputStream& in)
{
    readMethod(in);
    readHead(in);
}

void HTTPRequest::readMethod(InputStream& in)
{
    HTTPTokenizer tok(in);
    if (tok.next() != HTTPTokenizer::WORD)
        throw Exception("method expected");
    method = tok.text();
}

bool HTTPRequest::hasHead() const
{
    return method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD") || method.equalsIgnoreCase("POST");
}

void HTTPRequest::readHead(InputStream& in)
{
    if (!hasHead())
        return;
    HTTPTokenizer tok(in);
    if (tok.next() != HTTPTokenizer::WORD)
        throw Exception("URI expected");
    uri = tok.text();
    for (;;) {
        if (tok.next() != HTTPTokenizer::WORD)
            throw Exception("protocol expected");
        if (tok.text().equals(":")) {
            uri.append(":");
            if (tok.next() != HTTPTokenizer::WORD)
                throw Exception("protocol expected");
            uri.append(tok.text());
            continue;
        }
        protocol = tok.text();
        break;
    }
    if (tok.next() != HTTPTokenizer::EOL)
        throw Exception("EOL expected");
    for (;;) {
        HTTPTokenizer::Kind k = tok.next();
        if (k == HTTPTokenizer::EOL)
            break;
        if (k == HTTPTokenizer::END)
            throw Exception(": expected");
        String name = tok.text();
        if (tok.next() != HTTPTokenizer::WORD || !tok.text().equals(":"))
            throw Exception(": expected");
        String value;
        String first;
        int words = 0;
        bool ended = false;
        bool language = name.equalsIgnoreCase("Accept-Language");
        for (;;) {
            k = tok.next();
            if (k == HTTPTokenizer::EOL)
                break;
            if (k == HTTPTokenizer::END) {
                ended = true;
                break;
            }
            if (words > 1000)
                continue;
            if (words == 0)
                first = tok.text();
            else
                value.append(" ");
            value.append(tok.text());
            if (language && !tok.text().equals(","))
                acceptLanguage.add(tok.text());
            ++words;
        }
        for (int i = 0; i < keptHeaderCount; ++i)
            if (name.equalsIgnoreCase(keptHeaderNames[i]) && kept[i].isEmpty() && value.length() <= keptValueLimit)
                kept[i] = value;
        if (name.equalsIgnoreCase("Host"))
            host = first;
        else if (name.equalsIgnoreCase("Content-Length"))
            contentLength = std::atoi(first.c_str());
        Log::process().debug("HTTPRequest", "- <%s> <%s>", name.c_str(), value.c_str());
        if (ended)
            break;
    }
}

String HTTPRequest::header(const char* name) const
{
    static_assert(sizeof keptHeaderNames / sizeof keptHeaderNames[0] == keptHeaderCount);
    for (int i = 0; i < keptHeaderCount; ++i)
        if (String(name).equalsIgnoreCase(keptHeaderNames[i]))
            return kept[i];
    return String();
}

HTTPResponse::HTTPResponse() = default;

void HTTPResponse::setStatus(int code)
{
    status = code;
    switch (code) {
        case 200:
            reason = "OK";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 501:
            reason = "Not Implemented";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        default:
            break;
    }
}

// Sets the same length and type lines as serveFile. As send writes both the text and the file, a
// response should use only one of the two.
void HTTPResponse::setContent(const String& text, const char* type)
{
    body = text;
    lengthLine = String("Content-Length: ").append(text.length()).append("\r\n");
    typeLine = String("Content-Type: ").append(type).append("\r\n");
}

void HTTPResponse::setLocation(const String& url) { locationLine = String("Location: ").append(url).append("\r\n"); }

const char* HTTPResponse::contentType(const String& path)
{
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        {".html", "text/html"},
        {".css", "text/css"},
        {".ico", "image/x-icon"},
        {".jar", "application/x-jar"},
        {".jnlp", "application/x-java-jnlp-file"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".java", "text/plain"},
        {".txt", "text/plain"},
        {".properties", "text/plain"},
        // Browsers run a script module only when it comes as JavaScript.
        {".js", "text/javascript"},
        {".svg", "image/svg+xml"},
    };
    for (const auto& t : types)
        if (path.endsWith(t.ending))
            return t.type;
    int slash = path.lastIndexOf("/");
    return path.indexOf(".", slash + 1) >= 0 ? "application/octet-stream" : "text/plain";
}

void HTTPResponse::serveFile(const String& path)
{
    // The file is opened now and read in send, so a missing file throws before anything has gone
    // to the client.
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Exception(String("Cannot open ").append(path));
    struct stat st;
    long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    lengthLine = String("Content-Length: ").append(size).append("\r\n");
    typeLine = String("Content-Type: ").append(contentType(path)).append("\r\n");
}

void HTTPResponse::sendHead(PrintWriter& out)
{
    String head("HTTP/1.0 ");
    head.append(status).append(" ").append(reason).append("\r\n");
    // Each optional line carries its own line end, so one that was not set leaves no gap in the
    // head.
    head.append(locationLine).append("Server: DORizuver/2.6.6\r\n").append("Connection: close\r\n");
    head.append(lengthLine).append(typeLine).append("\r\n");
    out.print(head);
}

// Without the body, as a HEAD request needs, the head still announces the full length. The file is
// read from its current position, so it can be sent only once.
void HTTPResponse::send(PrintWriter& out, bool withBody)
{
    sendHead(out);
    if (!withBody)
        return;
    out.print(body);
    bytesSent += body.length();
    if (file) {
        char block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
            out.write(block, 0, static_cast<int>(n));
            bytesSent += static_cast<long>(n);
        }
    }
}

// Uses the current status and reason, so both must be set before this call.
void HTTPResponse::errorBody()
{
    String page("<html>\n<head><title>");
    page.append(reason).append("</title></head>\n<body><h1>Error ").append(status).append(": ").append(reason);
    page.append("</h1></body>\n</html>\n");
    setContent(page, "text/html");
}

HTTPResponse HTTPResponse::notFound()
{
    HTTPResponse r;
    r.setStatus(404);
    r.errorBody();
    return r;
}

HTTPResponse HTTPResponse::notImplemented()
{
    HTTPResponse r;
    r.setStatus(501);
    r.errorBody();
    return r;
}

HTTPResponse HTTPResponse::serviceUnavailable()
{
    HTTPResponse r;
    r.setStatus(503);
    r.errorBody();
    return r;
}

HTTPResponse HTTPResponse::tooLarge()
{
    HTTPResponse r;
    r.setStatus(413);
    // Has to come after setStatus, which knows no text for 413, and before errorBody, which prints
    // it.
    r.reason = "Request Entity Too Large";
    r.errorBody();
    return r;
}

HTTPResponse HTTPResponse::redirect(const String& url)
{
    HTTPResponse r;
    r.setStatus(301);
    r.setLocation(url);
    r.errorBody();
    return r;
}

void accessLog(const String& client, const HTTPRequest& request, const HTTPResponse& response)
{
    String line(client);
    line.append(" - - [")
        .append(localTimeText("%Y-%m-%d %H:%M:%S"))
        .append("] \"")
        .append(request.method)
        .append(" ")
        .append(request.uri);
    line.append(" ")
        .append(request.protocol)
        .append("\" ")
        .append(response.status)
        .append(" ")
        .append(response.bytesSent);
    logWrite(logErrors, std::move(line));
}
