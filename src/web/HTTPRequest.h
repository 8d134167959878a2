#pragma once

#include "base/InputStream.h"
#include "base/PrintWriter.h"
#include "base/String.h"
#include "base/UniqueFile.h"

// Reads the tokens of a request head: words, line ends and the end of input.
class HTTPTokenizer {
public:
    enum Kind { WORD, EOL, END };
    explicit HTTPTokenizer(InputStream& in) : in(in) {}
    Kind next();
    const String& text() const { return word; }
    // Skips the rest of the current line, line end included.
    void skipLine();

private:
    int peek();
    InputStream& in;
    String word;
};

// The languages a browser accepts, best first.
struct AcceptLanguage {
    struct Entry {
        char language[3];
        char country[3];
        int quality;
    };
    Entry entries[20] = {};
    int count = 0;
    // The client program's catalogue chosen for this browser (see
    // clientLanguage); empty until one was found.
    String clientLanguage;
    String clientCountry;
    void add(const String& word);
    bool hasCountry(int i) const { return entries[i].country[0] != ' '; }
};

class HTTPRequest {
public:
    // Parses the request head; throws "method expected", "URI expected",
    // "protocol expected", "EOL expected" or ": expected".
    explicit HTTPRequest(InputStream& in);
    // The same in two steps, for a caller that decides on the method first.
    HTTPRequest() = default;
    void readMethod(InputStream& in);
    // The rest of the head for GET, HEAD and POST; other methods keep only
    // their method.
    void readHead(InputStream& in);
    bool hasHead() const;

    String method;
    String uri;
    String protocol;
    String host;
    AcceptLanguage acceptLanguage;
    int contentLength = 0;

    // The whole value of a header that the switch to a WebSocket reads
    // (Host with its port, Origin, Upgrade, Connection, Sec-WebSocket-Key,
    // Sec-WebSocket-Version), its words joined by blanks as the tokenizer
    // split them; empty when the request had none. Other headers are not kept.
    String header(const char* name) const;

private:
    static constexpr int keptHeaderCount = 6;
    String kept[keptHeaderCount];
};

class HTTPResponse {
public:
    HTTPResponse();

    void setStatus(int code);
    void setContent(const String& text, const char* type);
    void setLocation(const String& url);
    void serveFile(const String& path);
    void sendHead(PrintWriter& out);
    void send(PrintWriter& out, bool withBody = true);

    static HTTPResponse notFound();
    static HTTPResponse notImplemented();
    static HTTPResponse serviceUnavailable();
    static HTTPResponse redirect(const String& url);
    // 413: a form body larger than the server takes.
    static HTTPResponse tooLarge();
    static const char* contentType(const String& path);

    int status = 200;
    String reason{"OK"};
    String locationLine;
    String lengthLine;
    String typeLine{"Content-Type: application/octet-stream\r\n"};
    String body;
    UniqueFile file;  // a served file, sent after the body
    long bytesSent = 0;

    HTTPResponse(HTTPResponse&& other) = default;
    HTTPResponse& operator=(HTTPResponse&& other) = default;
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

private:
    void errorBody();
};

void accessLog(const String& client, const HTTPRequest& request, const HTTPResponse& response);
