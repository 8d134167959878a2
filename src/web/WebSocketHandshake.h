#pragma once

#include "base/String.h"
#include "web/HTTPRequest.h"

class Socket;

// The switch of a browser's request for /protocol to the client protocol
// over a WebSocket (RFC 6455).
namespace WebSocketHandshake {

// The path a page opens its WebSocket on.
constexpr const char* path = "/protocol";

// A request for the WebSocket's path that asks for the switch at all.
bool wanted(const HTTPRequest& request);

// Sec-WebSocket-Accept for the key the browser sent: the base64 of the SHA-1
// of the key followed by the protocol's fixed GUID.
String acceptKey(const String& key);

// The page that opens the WebSocket comes from this server: the Origin's
// host and port are the Host the request was sent to (default ports filled
// in, letters compared without case). No Origin, or "null", never matches.
bool originMatchesHost(const String& origin, const String& host);

// What the server answers: 101 when the switch is taken; 400 for a request
// that is no valid handshake, 403 when the Origin is another site's, 426
// for a WebSocket version other than 13. reason is the status text.
struct Verdict {
    int status;
    const char* reason;
};
Verdict check(const HTTPRequest& request);

// Answers the request and, when the switch is taken, serves the client
// protocol on the connection until it ends, exactly as for a client that
// connected over TCP (the connection counts as one, with all its limits).
void serve(Socket& socket, const HTTPRequest& request, const String& client);

}  // namespace WebSocketHandshake
