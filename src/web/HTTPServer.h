#pragma once

#include "base/String.h"
#include "web/HTTPRequest.h"

class Socket;
class PrintWriter;

// Serves one connection whose peer spoke first: one HTTP request, or, with
// the method "TAVP", the client protocol on the same connection.
//
// GET and HEAD get files of the web directory: pages (.html, .htm, .jnlp)
// are templates filled by serve(), everything else is sent as it is. POST
// to /config/ hands a form to the configuration editor. Responses are built
// completely before they are sent, so no lock is ever held while a slow
// browser takes its bytes.
class HTTPServer {
public:
    explicit HTTPServer(Socket& socket);
    void run();

    // The whole request (head, and a body when there is one) must arrive
    // within this time, however the peer spreads it out; then the reading
    // fails with "timeout" and the connection is closed. The same bound as
    // for a peer that does not take our data.
    static int requestTimeoutSeconds;  // 60
    // The request head alone must arrive within this time (within the
    // request's), so that a browser that stops sending gives its place
    // back soon.
    static int headTimeoutSeconds;  // 10

    // Browser connections at once: four times maxOpenConnections, at least
    // 128. Of them, at most 8 of one address may be still sending their
    // request (head or form body); beyond, the connection gets a 503 page.
    static int browserLimit();
    // Answers a connection that is turned away with a short 503 page and
    // logs why (once a second for one address).
    static void refuse(Socket& socket, const char* why);

    // The response for a GET, HEAD or POST request (the body is left out by
    // the sender for HEAD). formApplied: a posted form was stored;
    // supportError: the support form was refused.
    HTTPResponse serve(HTTPRequest& request, bool formApplied, bool supportError, const String& formError = String());

    // The client address the request came from ("unknown" when not known).
    const String& clientAddress() const { return client; }

    // The longest form body accepted, in bytes.
    static constexpr int maxFormBytes = 65536;
    // How long a browser may pause while sending a form body.
    static int bodyTimeoutMilliseconds;  // 10000

private:
    // Reads the head with its time-out and takes the connection's places;
    // false when it was turned away instead (the 503 page is sent).
    bool readRequest(HTTPRequest& request);
    void handlePost(HTTPRequest& request, PrintWriter& out);
    void send(HTTPRequest& request, HTTPResponse& response, PrintWriter& out);

    Socket& socket;
    String client;
};

// "&" a line end, "+" a blank, %XX the byte (or "_" from 128 up), CR LF one
// line end: the posted form as lines of key=value.
String decodeForm(const char* body, int length);

// Start pages of the client program: the page to serve instead of uri when
// the files it needs are missing below httpDir.
String clientStartPage(const String& httpDir, const String& uri);

// The address a connection reached this server on, for requests without a
// Host header ("localhost" when it cannot be told).
String localAddress(int fd);
