#include "Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

bool LineBuffer::takeLine(std::string& line)
{
    size_t lf = bytes.find('\n');
    if (lf == std::string::npos) {
        if (bytes.size() > maxLine)
            throw ServerMisbehaved("the server sent a line longer than " + std::to_string(maxLine / 1024) + " KB");
        return false;
    }
    if (lf > maxLine)
        throw ServerMisbehaved("the server sent a line longer than " + std::to_string(maxLine / 1024) + " KB");
    line.assign(bytes, 0, lf);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    bytes.erase(0, lf + 1);
    return true;
}

size_t LineBuffer::take(char* out, size_t length)
{
    size_t n = std::min(length, bytes.size());
    std::memcpy(out, bytes.data(), n);
    bytes.erase(0, n);
    return n;
}

std::string LineBuffer::takeAll()
{
    std::string all;
    all.swap(bytes);
    return all;
}

Connection::~Connection() { close(); }

namespace {

// A non-blocking connect that waits at most timeoutSeconds.
bool connectWithin(int s, const struct sockaddr* address, socklen_t length, int timeoutSeconds)
{
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, address, length);
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd p = {s, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&p, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return false;
        errno = error;
        rc = error == 0 ? 0 : -1;
    }
    ::fcntl(s, F_SETFL, flags);
    return rc == 0;
}

// Commands are short lines that wait for their reply: they go out at once.
// Keepalive probes notice a server machine that vanished during a long,
// quiet job, which the silence limit leaves alone.
void tuneSocket(int s)
{
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 60, interval = 15, probes = 4;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

bool Connection::open(const std::string& host, int port, int timeoutSeconds, std::string& error)
{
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
    error = "cannot connect to " + host + ":" + service;
    for (struct addrinfo* a = found; a; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        if (connectWithin(s, a->ai_addr, a->ai_addrlen, timeoutSeconds)) {
            tuneSocket(s);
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
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
        return 0;
    if (n <= 0)
        return -1;
    buffer.append(chunk, static_cast<size_t>(n));
    return 1;
}

void Connection::checkSilence(std::chrono::steady_clock::time_point lastSign) const
{
    if (silenceLimit > 0 && std::chrono::steady_clock::now() - lastSign >= std::chrono::seconds(silenceLimit))
        throw ServerMisbehaved("the server sent nothing for " + std::to_string(silenceLimit) +
                               " seconds (--timeout SECONDS waits longer, 0 for ever)");
}

bool Connection::readBytes(char* out, size_t length)
{
    auto lastSign = std::chrono::steady_clock::now();
    size_t done = buffer.take(out, length);
    while (done < length) {
        int got = fill(200);
        if (got < 0)
            return false;
        if (got > 0)
            lastSign = std::chrono::steady_clock::now();
        else
            checkSilence(lastSign);
        done += buffer.take(out + done, length - done);
    }
    return true;
}

std::string Connection::readToEnd(size_t limit)
{
    auto lastSign = std::chrono::steady_clock::now();
    for (;;) {
        if (buffer.size() > limit)
            throw ServerMisbehaved("the server's answer is larger than " + std::to_string(limit >> 20) + " MB");
        int got = fill(200);
        if (got < 0)
            break;
        if (got > 0)
            lastSign = std::chrono::steady_clock::now();
        else
            checkSilence(lastSign);
    }
    return buffer.takeAll();
}
