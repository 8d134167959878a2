#include "base/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Tls.h"
#include "base/WriteAll.h"
#include "base/TimeText.h"

// A command line and a small upload behind it usually arrive in one read;
// larger blocks bypass the buffer anyway.
Socket::Socket(int fd) : fd(fd), in(new InputStream(fd, 65536)) {}

Socket::Socket(int fd, const String& peer) : Socket(fd)
{
    if (!peer.isEmpty())
        peerAddress = peer;
    peerKnown = true;
}

Socket::~Socket()
{
    in.reset();
    if (tls)
        tls->close();
    ::shutdown(fd.get(), SHUT_WR);
    char scratch[4096];
    for (;;) {
        // Most peers have closed by now: what they sent is taken without
        // a wait, and only a peer still silent is waited for.
        ssize_t n = ::recv(fd.get(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        struct pollfd p = {fd.get(), POLLIN, 0};
        int r = ::poll(&p, 1, drainSeconds * 1000);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
    }
}

void Socket::startTls(const TlsContext& context, int milliseconds)
{
    tls = std::make_unique<TlsStream>(fd.get(), context);
    tls->handshake(milliseconds);
    in = std::make_unique<InputStream>(*tls, 65536);
}

ClientOutput* Socket::output() { return tls.get(); }

PrintWriter Socket::writer() { return PrintWriter(fd.get(), tls.get()); }

bool Socket::writeAll(const char* data, size_t length)
{
    if (tls)
        return tls->writeAll(data, length, -1) == WriteAllResult::done;
    WriteAllOptions options;
    options.socket = true;
    return ::writeAll(fd.get(), data, length, options) == WriteAllResult::done;
}

String peerAddressOf(int fd, int* port)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET)
        return String();
    auto* v4 = reinterpret_cast<struct sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
        return String();
    if (port != nullptr)
        *port = ntohs(v4->sin_port);
    return String(text);
}

const String& Socket::getPeerAddress()
{
    if (peerKnown)
        return peerAddress;
    String found = peerAddressOf(fd.get());
    if (!found.isEmpty())
        peerAddress = found;
    return peerAddress;
}

ServerSocket::ServerSocket(int p, int retries) : port(p)
{
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw Exception("socket() failed");
    int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) {
        logWrite(logErrors, "SO_REUSEADDR activated");
    } else {
        int e = errno;
        logWrite(logErrors,
                 String("set SO_REUSEADDR: errno = ").append(e).append(" <").append(std::strerror(e)).append(">"));
    }
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A port held by another process may be freed (a server that is still
    // ending); any other refusal stays as it is, and waiting would only hide it.
    int attempts = 0;
    while (::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        if (e != EADDRINUSE) {
            logWrite(logErrors,
                     String("cannot bind socket to port ").append(port).append(": ").append(std::strerror(e)));
            throw Exception("cannot bind socket to port %d", port);
        }
        if (++attempts >= retries) {
            logWrite(logErrors, String("port ").append(port).append(" is still in use: giving up"));
            throw Exception("cannot bind socket to port %d", port);
        }
        if (attempts == 1)
            logWrite(logErrors, String("port ")
                                    .append(port)
                                    .append(" is in use by another program: trying again once a second until ")
                                    .append(localTimeText("%Y-%m-%d %H:%M:%S", ::time(nullptr) + retries - 1)));
        ::sleep(1);
    }
    if (attempts > 0)
        logWrite(logErrors, String("port ").append(port).append(" bound"));
    // Browsers open their connections in bursts (a page, its style sheet
    // and image at once; several people watching the status page): a short
    // queue drops their SYNs, and each drop costs a second of retransmit.
    if (::listen(fd.get(), 128) != 0)
        throw Exception("listen() failed");
    // Every reply leaves in as few sends as it can; what it still sends in
    // pieces (a line, then the bytes behind it) must not wait for the
    // peer's delayed acknowledgement of the piece before. Accepted
    // connections inherit the option from the listener.
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        logWrite(logErrors, String("setsockopt TCP_NODELAY: ").append(std::strerror(errno)));
}

std::unique_ptr<Socket> ServerSocket::accept()
{
    int c;
    struct sockaddr_storage addr;
    socklen_t len;
    do {
        len = sizeof addr;
        c = ::accept4(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return nullptr;
        throw Exception("accept() failed on port %d", port);
    }
    char text[INET_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET &&
        !::inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&addr)->sin_addr, text, sizeof text))
        text[0] = 0;
    return std::make_unique<Socket>(c, String(text));
}

void ServerSocket::setAcceptWait(int milliseconds)
{
    struct timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        logWrite(logErrors, String("setsockopt SO_RCVTIMEO: ").append(std::strerror(errno)));
}
