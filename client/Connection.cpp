/*
 * Carries lines and raw bytes to and from the server over TCP, with TLS where it is switched on.
 * Opening resolves the host, tries its addresses in turn, and with TLS checks the certificate
 * before anything is sent. Received bytes collect in one buffer, filled by fill and emptied as
 * lines or blocks, so readers can change between text and data without losing any. Reads wait in
 * short slices, so that a silent server is noticed. Closing returns the object to its initial
 * state, ready to be opened again.
 */
#include "Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

// Returns false while no complete line has arrived; the bytes stay for the next call.
bool LineBuffer::takeLine(std::string& line)
{
    size_t lf = bytes.find('\n');
    if (lf == std::string::npos) {
        // Without this test a server that never ends its line would make the buffer grow without
        // bound. The second test below catches a long line whose end arrived in the same chunk.
        if (bytes.size() > maxLine)
            throw ServerMisbehaved("the server sent a line longer than " + std::to_string(maxLine / 1024) + " KB");
        return false;
    }
    if (lf > maxLine)
        throw ServerMisbehaved("the server sent a line longer than " + std::to_string(maxLine / 1024) + " KB");
    line.assign(bytes, 0, lf);
    // One carriage return is dropped, so "OK\r\n" and "OK\n" both give "OK".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    bytes.erase(0, lf + 1);
    return true;
}

// Hands out what is there, perhaps less than asked for or nothing; the caller repeats after the
// next fill.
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
    // The flags are put back once connected, so that plain sends block again. The early returns
    // leave them changed, which does no harm because open closes the socket then.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, address, length);
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd p = {s, POLLOUT, 0};
        int ready;
        // A timeout of 0 becomes -1, which lets poll wait without limit.
        do
            ready = ::poll(&p, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // A socket becomes writable when its connect fails too; only SO_ERROR tells the two apart.
        // The code is moved into errno, where open reads it for its message.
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
    // A vanished machine is noticed after about 60 + 4 * 15 = 120 quiet seconds.
    int idle = 60, interval = 15, probes = 4;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// "SHA256:" and hex pairs joined by colons, as the server logs it.
std::string fingerprintOf(X509* certificate)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // No certificate or a failed digest gives an empty text, which startTls treats as a refusal.
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), md, &length) != 1)
        return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "SHA256:";
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += hex[md[i] >> 4];
        text += hex[md[i] & 15];
    }
    return text;
}

// The hex digits of a fingerprint alone, in upper case.
std::string digitsOf(const std::string& fingerprint)
{
    std::string digits;
    // In "SHA256:AB:CD" the first colon is at index 6, so the digits start at 7. The prefix has to
    // be skipped because its A, 2, 5 and 6 would pass as hex digits.
    size_t from = fingerprint.find(':') == 6 ? 7 : 0;
    for (size_t i = from; i < fingerprint.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(fingerprint[i])))
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(fingerprint[i])));
    return digits;
}

std::string tlsErrorText()
{
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    // Empties the whole error queue and keeps its last entry, so that nothing old is blamed for a
    // later failure.
    while (code != 0) {
        last = code;
        code = ERR_get_error();
    }
    if (last == 0)
        return "the server closed the connection";
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

}  // namespace

// Returns false only when the time is up. A failed poll counts as ready, and the TLS call that
// follows reports the trouble.
bool Connection::waitForTls(int sslError, int timeoutMs)
{
    short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    struct pollfd p = {fd, events, 0};
    int ready;
    do
        ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// On failure the TLS objects are left in place; open calls close, which frees them.
bool Connection::startTls(const std::string& host, int timeoutSeconds, std::string& error)
{
    tlsContext = SSL_CTX_new(TLS_client_method());
    if (tlsContext == nullptr) {
        error = "cannot start TLS: " + tlsErrorText();
        return false;
    }
    SSL_CTX_set_min_proto_version(tlsContext, TLS1_2_VERSION);
    // A write may accept only part of the data, and its retry may pass another address: sendBytes
    // moves its pointer along after each part.
    SSL_CTX_set_mode(tlsContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ssl = SSL_new(tlsContext);
    SSL_set_fd(ssl, fd);
    struct in6_addr address;
    bool literal =
        ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
    // The handshake completes whatever the certificate; nothing is sent
    // before the check below has passed. Without a pin it is checked as a
    // browser checks it: a certificate of a known authority for this host
    // name or address.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    if (pinned.empty()) {
        SSL_CTX_set_default_verify_paths(tlsContext);
        if (literal)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        else
            SSL_set1_host(ssl, host.c_str());
    }
    // The server name extension is meant for host names, so an address is not sent in it.
    if (!literal)
        SSL_set_tlsext_host_name(ssl, host.c_str());
    // The socket stays non-blocking after the handshake: sendBytes and fill count on TLS calls
    // that return and say what they wait for.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // One deadline for the whole handshake, so a server that answers in small pieces cannot
    // stretch it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1)
            break;
        int e = SSL_get_error(ssl, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
            if (timeoutSeconds > 0 && left <= 0) {
                error = "no TLS handshake with " + host + " within " + std::to_string(timeoutSeconds) + " seconds";
                return false;
            }
            waitForTls(e, timeoutSeconds > 0 ? left : -1);
            continue;
        }
        error = "no TLS with " + host + ": " + tlsErrorText() + " (is it the server's TLS port?)";
        return false;
    }
    X509* certificate = SSL_get1_peer_certificate(ssl);
    std::string seen = fingerprintOf(certificate);
    X509_free(certificate);
    if (pinned.empty()) {
        long verdict = SSL_get_verify_result(ssl);
        // The verify result is also X509_V_OK when the server showed no certificate, hence the
        // second condition.
        if (verdict == X509_V_OK && !seen.empty())
            return true;
        error = "the certificate of " + host + " is not trusted: " + X509_verify_cert_error_string(verdict) +
                "; its fingerprint is " + seen +
                " (once it matches the one in the server's log, --fingerprint pins it)";
        return false;
    }
    // The digits are compared without prefix, colons or case. An empty fingerprint is refused
    // first, or it would equal a pin without any hex digits.
    if (seen.empty() || digitsOf(seen) != digitsOf(pinned)) {
        error =
            "the certificate of " + host + " has the fingerprint " + seen + ", not the pinned " + pinned + ": refused";
        return false;
    }
    return true;
}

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
    // Stands as the message if no socket can be made at all; otherwise the last address that
    // failed replaces it.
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
    if (fd >= 0 && tls && !startTls(host, timeoutSeconds, error)) {
        close();
        return false;
    }
    return fd >= 0;
}

void Connection::close()
{
    if (ssl != nullptr) {
        // Tells the peer that the stream ends, which has to happen while the socket is still open.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (tlsContext != nullptr) {
        SSL_CTX_free(tlsContext);
        tlsContext = nullptr;
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Leftover bytes must not be read as the beginning of the next connection's answers.
    buffer.clear();
}

void Connection::sendBytes(const char* data, size_t length)
{
    while (ssl != nullptr && length > 0) {
        ERR_clear_error();
        // At most 1 MB at a time, so the length fits the int that SSL_write takes. When this loop
        // ends under TLS, length is 0 and the plain loop below is skipped.
        int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(length, 1u << 20)));
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        int e = SSL_get_error(ssl, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            throw std::runtime_error("the connection to the server was lost");
        // TLS may have to read before it can write, so the wait follows what it asked for; it has
        // no time limit.
        waitForTls(e, -1);
    }
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error here, where SIGPIPE would end the
        // program.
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

// Returns 1 when bytes were added, 0 when none came in time or a signal interrupted the wait, and
// -1 when the connection has ended or failed.
int Connection::fill(int timeoutMs)
{
    if (fd < 0)
        return -1;
    if (ssl != nullptr) {
        // Bytes already decrypted inside the TLS library do not show up in poll, so waiting
        // without this test could stall with data at hand.
        if (SSL_pending(ssl) == 0 && !waitForTls(SSL_ERROR_WANT_READ, timeoutMs))
            return 0;
        char chunk[65536];
        ERR_clear_error();
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            return 1;
        }
        int e = SSL_get_error(ssl, n);
        // Part of a TLS record may have arrived without yielding any data yet; that counts as
        // nothing so far.
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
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
    // Reading a line may have brought in bytes beyond it, so the buffer is used up before the
    // socket is asked.
    size_t done = buffer.take(out, length);
    while (done < length) {
        // Waits of 200 ms let the silence limit be checked several times a second; any bytes that
        // arrive restart its clock.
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
        // Tested before each read, so the buffer can pass the limit by at most one chunk of 64 KB.
        if (buffer.size() > limit)
            throw ServerMisbehaved("the server's answer is larger than " + std::to_string(limit >> 20) + " MB");
        int got = fill(200);
        // The end of the connection is the normal end of the answer here, and a lost connection
        // looks the same.
        if (got < 0)
            break;
        if (got > 0)
            lastSign = std::chrono::steady_clock::now();
        else
            checkSilence(lastSign);
    }
    return buffer.takeAll();
}
