/*
 * Builds HTTP/1.0 requests as text, sends each over its own loopback connection and takes the
 * response apart. httpGet and httpPost only format; httpExchange does the socket work and returns
 * raw bytes, which httpStatusLine and httpBody then cut up.
 */
#include "HttpClient.h"
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

std::string httpExchange(int port, const std::string& request, int seconds, const char* source)
{
    int fd = connectLoopback(port, source);
    if (fd < 0)
        return "";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string response;
    // The clock starts after the request is written, so the limit covers reading only. Each poll
    // gets just the time left, so a server that trickles bytes cannot extend it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char block[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0)
            break;
        response.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

std::string httpGet(int port, const std::string& uri, const std::string& headers)
{
    return httpExchange(
        port, "GET " + uri + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers + "\r\n");
}

std::string httpPost(int port, const std::string& uri, const std::string& body)
{
    // Content-Length counts the body's bytes: "a=1&b=2" gives 7.
    return httpExchange(port, "POST " + uri + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Without a CR LF, find gives npos and the whole text comes back, so a failed exchange yields "".
std::string httpStatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string httpBody(const std::string& response)
{
    // The first blank line ends the headers; adding 4 skips its CR LF CR LF.
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}
