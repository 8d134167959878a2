/*
 * Talks the line protocol over one loopback socket. Received bytes collect in pending, and
 * readLine and readBytes both take from its front, so lines and raw data can alternate on one
 * connection. Both wait through fill, the only place that reads the socket. The command calls send
 * a line and then read lines until a final reply.
 */
#include "ProtocolClient.h"
#include "Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ProtocolClient::~ProtocolClient() { close(); }

bool ProtocolClient::connect(int port, bool tavp, const char* source)
{
    close();
    fd = connectLoopback(port, source);
    if (fd < 0)
        return false;
    // Bytes and the end mark left from an earlier connection must not leak into this one.
    pending.clear();
    eof = false;
    if (tavp)
        send("TAVP");
    return true;
}

void ProtocolClient::close()
{
    if (fd >= 0)
        ::close(fd);
    // The -1 makes a second close harmless, such as the destructor's after an explicit one.
    fd = -1;
}

void ProtocolClient::sendBytes(const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size() && fd >= 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. One call may take only part of the bytes, hence the offset.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void ProtocolClient::send(const std::string& line) { sendBytes(line + "\n"); }

std::optional<std::string> ProtocolClient::readLine(int seconds)
{
    // On failure an unfinished line stays in pending, so a later call can still complete it.
    if (!fill([this] { return pending.find('\n') != std::string::npos; }, seconds))
        return std::nullopt;
    size_t nl = pending.find('\n');
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    return line;
}

std::optional<std::string> ProtocolClient::readBytes(size_t count, int seconds)
{
    if (!fill([this, count] { return pending.size() >= count; }, seconds))
        return std::nullopt;
    std::string bytes = pending.substr(0, count);
    pending.erase(0, count);
    return bytes;
}

// The condition is tested before the socket is touched, so data already buffered is served even
// after the peer closed. The deadline is fixed once, and an interrupted poll resumes with only the
// time left.
bool ProtocolClient::fill(const std::function<bool()>& enough, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (enough())
            return true;
        if (eof || fd < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            eof = true;
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool ProtocolClient::isFinal(const std::string& line)
{
    // rfind from position 0 is a prefix test. The space counts: "OK 1" is final, a bare "OK" is
    // not.
    return line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0;
}

std::vector<std::string> ProtocolClient::readUntilFinal(int seconds)
{
    std::vector<std::string> lines;
    // The time limit applies to each line anew, so the whole reply may take longer than `seconds`.
    // On a timeout the lines read so far are returned without a final one.
    while (auto line = readLine(seconds)) {
        lines.push_back(*line);
        if (isFinal(*line))
            break;
    }
    return lines;
}

std::vector<std::string> ProtocolClient::command(const std::string& line, int seconds)
{
    send(line);
    return readUntilFinal(seconds);
}

std::string ProtocolClient::reply(const std::string& line, int seconds)
{
    std::vector<std::string> lines = command(line, seconds);
    // The last line may be an ordinary one when reading stopped early, so it is checked before it
    // counts as the reply.
    return lines.empty() || !isFinal(lines.back()) ? std::string() : lines.back();
}

bool ProtocolClient::closedByPeer(int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Lines that arrive before the close are read and dropped. One-second reads let the outer
        // deadline be checked between them.
        if (!readLine(1) && eof)
            return true;
    }
    return eof;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}
