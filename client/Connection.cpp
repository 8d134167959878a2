/*
 * Opens a TCP socket by trying the addresses a host name resolves to, writes to it in full, and
 * gathers what arrives in one buffer. Reads pull bytes in through fill, which appends to that
 * buffer, and the line and byte readers take from its front. Bytes received past the end of a line
 * therefore stay for the next read, whichever kind it is.
 */
#include "Connection.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

Connection::~Connection() { close(); }

bool Connection::open(const std::string& host, int port, std::string& error)
{
    // Drops an earlier socket together with its unread bytes, so that data from two connections
    // never mixes in the buffer.
    close();
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot find " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    // Remains the reason when no address gets as far as connect.
    error = "cannot connect to " + host + ":" + service;
    for (struct addrinfo* a = found; a; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        error = "cannot connect to " + host + ":" + service + ": " + std::strerror(errno);
        ::close(s);
    }
    ::freeaddrinfo(found);
    return fd >= 0;
}

void Connection::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    buffer.clear();
}

void Connection::sendBytes(const char* data, size_t length)
{
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return, where SIGPIPE would end the process.
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the connection to the server was lost");
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void Connection::sendLine(const std::string& line)
{
    std::string text = line + "\n";
    sendBytes(text.data(), text.size());
}

int Connection::fill(int timeoutMs)
{
    if (fd < 0)
        return -1;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    // A timeout and a signal both count as "nothing yet", which gives readLine the chance to ask
    // stop() again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
        return 0;
    // recv returns 0 when the peer has closed in an orderly way.
    if (n <= 0)
        return -1;
    buffer.append(chunk, static_cast<size_t>(n));
    return 1;
}

bool Connection::readBytes(char* out, size_t length)
{
    // Only a negative result ends the wait. Whatever had arrived by then stays in the buffer.
    while (buffer.size() < length)
        if (fill(1000) < 0)
            return false;
    std::memcpy(out, buffer.data(), length);
    buffer.erase(0, length);
    return true;
}

std::string Connection::readToEnd()
{
    while (fill(1000) >= 0) {
    }
    std::string rest;
    rest.swap(buffer);
    return rest;
}
