#pragma once

class Socket;

// Serves one connection whose peer spoke first: one HTTP request, or, with
// the method "TAVP", the client protocol on the same connection.
class HTTPServer {
public:
    explicit HTTPServer(Socket& socket) : socket(socket) {}
    void run();

    // The whole request (head, and a body when there is one) must arrive
    // within this time, however the peer spreads it out; then the reading
    // fails with "timeout" and the connection is closed. The same bound as
    // for a peer that does not take our data.
    static int requestTimeoutSeconds;  // 60

private:
    Socket& socket;
};
