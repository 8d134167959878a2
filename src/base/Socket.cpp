#include "base/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"

// A command line and a small upload behind it usually arrive in one read;
// larger blocks bypass the buffer anyway.
Socket::Socket(int fd) : fd(fd), in(new InputStream(fd, 65536)) {}

Socket::~Socket()
{
    in.reset();
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {drainSeconds, 0};
        int r = ::select(fd + 1, &set, nullptr, nullptr, &tv);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (::read(fd, scratch, sizeof scratch) <= 0)
            break;
    }
    ::close(fd);
}

const String& Socket::getPeerAddress()
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET) {
        char text[256];
        auto* v4 = reinterpret_cast<struct sockaddr_in*>(&addr);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            peerAddress = text;
    }
    return peerAddress;
}

ServerSocket::ServerSocket(int p, int retries) : port(p)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Exception("socket() failed");
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) {
        logWrite(1, "SO_REUSEADDR activated");
    } else {
        int e = errno;
        logWrite(1, String("set SO_REUSEADDR: errno = ").append(e).append(" <").append(std::strerror(e)).append(">"));
    }
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int attempts = 0;
    while (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        if (++attempts >= retries) {
            ::close(fd);
            throw Exception("cannot bind socket to port %d", port);
        }
        ::sleep(1);
    }
    if (::listen(fd, 5) != 0) {
        ::close(fd);
        throw Exception("listen() failed");
    }
}

ServerSocket::~ServerSocket()
{
    if (fd >= 0)
        ::close(fd);
}

std::unique_ptr<Socket> ServerSocket::accept()
{
    int c;
    do {
        c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0)
        throw Exception("accept() failed on port %d", port);
    return std::make_unique<Socket>(c);
}
