/*
 * Decides whether a browser's request may become a WebSocket and, if so, runs the client protocol
 * over it. serve asks check for a verdict, which either ends in an HTTP error page or in the 101
 * answer with acceptKey's value. After the 101 the same socket is wrapped in a WebSocketStream, a
 * line reader is put on top, and ServerPro works on those two until the client is done.
 */
#include "web/WebSocketHandshake.h"

#include <openssl/evp.h>

#include <cctype>
#include <string>

#include "base/Log.h"
#include "base/PrintWriter.h"
#include "base/Socket.h"
#include "base/WriteAll.h"
#include "protocol/ServerPro.h"
#include "web/WebSocketStream.h"

namespace WebSocketHandshake {

namespace {

// The header's value as one piece: the tokenizer splits words at ":" and ","
// and the request joins them with blanks, which a host, an origin or a key
// never contain.
std::string compact(const String& value)
{
    std::string out;
    for (int i = 0; i < value.length(); ++i)
        if (value.charAt(i) != ' ')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(value.charAt(i))));
    return out;
}

// True when the comma-separated list holds the token (without case).
bool listHas(const String& value, const char* token)
{
    // The added comma ends the last piece too, so "keep-alive, Upgrade" is cut into "keep-alive"
    // and "upgrade". Whole pieces are compared, so a longer word that contains the token does not
    // match.
    std::string list = compact(value) + ",";
    std::string want = token;
    for (char& c : want)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        if (list.compare(start, comma - start, want) == 0)
            return true;
    return false;
}

// "host:port" with the port the scheme implies when none is written.
std::string withPort(const std::string& authority, const char* defaultPort)
{
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 address, not to a port: "[::1]" becomes
    // "[::1]:80" with default port 80, while "[::1]:8080" stays as it is.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        return authority + ":" + defaultPort;
    return authority;
}

// The key decodes to the 16 bytes a browser draws at random.
bool validKey(const std::string& key)
{
    // 16 bytes in base64 are 22 characters and two "=". The size is tested first because compare
    // throws when the position lies past the end.
    if (key.size() != 24 || key.compare(22, 2, "==") != 0)
        return false;
    unsigned char decoded[24];
    // EVP_DecodeBlock counts the padding as zero bytes, so 24 characters give 18 and not 16;
    // characters outside base64 give -1.
    return EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 24) == 18;
}

}  // namespace

// An exact comparison: "/protocol/" is not taken.
bool wanted(const HTTPRequest& request) { return request.uri.equals(path); }

String acceptKey(const String& key)
{
    std::string text = std::string(key.c_str()) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    // Base64 turns every three bytes, or a started three, into four characters; one more is for
    // the NUL that EVP_EncodeBlock writes and the String below relies on. The 20 bytes of a SHA-1
    // become 28 characters.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return String(reinterpret_cast<const char*>(encoded));
}

bool originMatchesHost(const String& originHeader, const String& hostHeader)
{
    std::string origin = compact(originHeader);
    std::string host = compact(hostHeader);
    if (host.empty())
        return false;
    const char* port = nullptr;
    std::string authority;
    // rfind with position 0 tests only the start of the text. An empty Origin or "null" has
    // neither prefix and ends in the refusal below.
    if (origin.rfind("http://", 0) == 0) {
        authority = origin.substr(7);
        port = "80";
    } else if (origin.rfind("https://", 0) == 0) {
        authority = origin.substr(8);
        port = "443";
    } else {
        return false;
    }
    if (authority.empty() || authority.find('/') != std::string::npos)
        return false;
    // The Host header names no scheme; this server speaks plain HTTP.
    return withPort(authority, port) == withPort(host, "80");
}

Verdict check(const HTTPRequest& request)
{
    // Taken as it came and not through compact, which would fold its case: base64 depends on case,
    // and acceptKey has to hash the exact characters.
    std::string key = request.header("Sec-WebSocket-Key").c_str();
    if (!request.method.equals("GET") || !listHas(request.header("Upgrade"), "websocket") ||
        !listHas(request.header("Connection"), "upgrade") || !validKey(key))
        return {400, "Bad Request"};
    // The order of the tests decides the answer: a request with both a wrong version and a foreign
    // Origin gets 426, not 403.
    if (compact(request.header("Sec-WebSocket-Version")) != "13")
        return {426, "Upgrade Required"};
    if (!originMatchesHost(request.header("Origin"), request.header("Host")))
        return {403, "Forbidden"};
    return {101, "Switching Protocols"};
}

void serve(Socket& socket, const HTTPRequest& request, const String& client)
{
    Verdict verdict = check(request);
    HTTPResponse response;
    response.status = verdict.status;
    response.reason = verdict.reason;
    // Every answer to a handshake is HTTP/1.1, which WebSocket clients read.
    String head = String("HTTP/1.1 ").append(verdict.status).append(" ").append(verdict.reason).append("\r\n");
    if (verdict.status != 101) {
        logWrite(logConnections, String("WebSocket refused: ")
                                     .append(verdict.status)
                                     .append(" ")
                                     .append(verdict.reason)
                                     .append(" (Origin <")
                                     .append(request.header("Origin"))
                                     .append(">)"));
        String body = String("<html>\n<head><title>")
                          .append(verdict.reason)
                          .append("</title></head>\n<body><h1>Error ")
                          .append(verdict.status)
                          .append(": ")
                          .append(verdict.reason)
                          .append("</h1></body>\n</html>\n");
        head.append("Server: DORizuver/2.6.6\r\nConnection: close\r\n");
        // A 426 names the version this server accepts, so that the client can try again with it.
        if (verdict.status == 426)
            head.append("Sec-WebSocket-Version: 13\r\n");
        // The length is taken from body before it is joined to head, so it covers the page alone.
        head.append("Content-Length: ").append(body.length()).append("\r\nContent-Type: text/html\r\n\r\n");
        PrintWriter out = socket.writer();
        out.print(head.append(body));
        response.bytesSent = body.length();
        accessLog(client, request, response);
        return;
    }
    head.append("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ")
        .append(acceptKey(request.header("Sec-WebSocket-Key")))
        .append("\r\n\r\n");
    PrintWriter out = socket.writer();
    out.print(head);
    // Logged at the switch, not when the connection ends, which may be much later.
    accessLog(client, request, response);

    // From here the connection is a client's: it may think between
    // commands as long as it likes, as over TCP.
    InputStream& raw = socket.getInputStream();
    raw.setDeadline(-1);
    int fd = socket.getFd();
    // The lambda holds a reference to socket, so socket must outlive frames.
    WebSocketStream frames(raw, [&socket](const char* data, size_t length) { return socket.writeAll(data, length); });
    InputStream lines(frames, 4096);
    {
        // server works with pointers to lines and frames. Its own block destroys it while both
        // still exist and before the close frame is sent.
        ServerPro server(fd, &lines);
        // Has to be set before serve(), which runs the whole conversation and returns only at its
        // end.
        server.output = &frames;
        server.serve();
        logWrite(logTracing, "~ServerPro()");
    }
    frames.close(WebSocketFrame::normalClosure);
}

}  // namespace WebSocketHandshake
