#pragma once

class Socket;

// Serves one connection whose peer spoke first: one HTTP request, or, with
// the method "TAVP", the client protocol on the same connection.
class HTTPServer {
public:
    explicit HTTPServer(Socket& socket) : socket(socket) {}
    void run();

private:
    Socket& socket;
};
