#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

// The server broke a limit this client keeps (a line too long, too many
// lines, too many bytes) or stayed silent too long.
struct ServerMisbehaved : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes from the server cut into lines, with a bound on how long a line may
// grow: a server that never sends a line end cannot fill the memory.
class LineBuffer {
public:
    static constexpr size_t maxLine = 65536;

    void append(const char* data, size_t length) { bytes.append(data, length); }
    // The next whole line without its LF (and a CR before it); false when
    // none is complete yet. Throws ServerMisbehaved for a line beyond maxLine.
    bool takeLine(std::string& line);
    // Up to length raw bytes from the front.
    size_t take(char* out, size_t length);
    size_t size() const { return bytes.size(); }
    bool hasLine() const { return bytes.find('\n') != std::string::npos; }
    std::string takeAll();
    void clear() { bytes.clear(); }

private:
    std::string bytes;
};

// The TCP connection to the server: whole lines out, lines and raw bytes in
// (an image arrives as lines each followed by one sector). Reads wait in
// short steps so that a Ctrl-C is noticed while the server is silent, and
// give up when the server says nothing for the silence limit.
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next open speaks TLS: the server's certificate is checked against
    // the system's trust store and host, or, with a fingerprint
    // ("SHA256:" and the certificate's SHA-256 digest in hex), against that.
    void useTls(bool on, const std::string& fingerprint)
    {
        tls = on;
        pinned = fingerprint;
    }
    // Connects to host:port within timeoutSeconds (and shakes hands within
    // as much again); false with the reason in error.
    bool open(const std::string& host, int port, int timeoutSeconds, std::string& error);
    void close();
    bool isOpen() const { return fd >= 0; }

    // How long a read may wait for a sign of the server (seconds; 0: for ever).
    void setSilenceLimit(int seconds) { silenceLimit = seconds; }
    int silenceLimitSeconds() const { return silenceLimit; }

    // Throws std::runtime_error when the server has gone.
    void sendLine(const std::string& line);  // adds the LF
    void sendBytes(const char* data, size_t length);

    enum class Read { line, end, interrupted };
    // One line without its LF (and without a CR before it). `interrupted`
    // when stop() turns true while waiting; `end` when the server closed.
    // With patient set the silence limit does not apply (a job that the
    // server has begun may be quiet for long). Throws ServerMisbehaved.
    template <typename Stop>
    Read readLine(std::string& line, Stop stop, bool patient = false)
    {
        auto lastSign = std::chrono::steady_clock::now();
        for (;;) {
            if (buffer.takeLine(line))
                return Read::line;
            if (stop())
                return Read::interrupted;
            int got = fill(200);
            if (got < 0)
                return Read::end;
            if (got > 0)
                lastSign = std::chrono::steady_clock::now();
            else if (!patient)
                checkSilence(lastSign);
        }
    }
    // Whether a whole line is here already, after taking in what has
    // arrived without waiting.
    bool lineReady()
    {
        fill(0);
        return buffer.hasLine();
    }
    // Everything until the server closes the connection, at most limit
    // bytes (ServerMisbehaved beyond).
    std::string readToEnd(size_t limit);
    // Exactly length raw bytes; false when the server closed first.
    bool readBytes(char* out, size_t length);

private:
    // Waits up to timeoutMs for more bytes; 0: none yet, 1: some, -1: closed.
    int fill(int timeoutMs);
    void checkSilence(std::chrono::steady_clock::time_point lastSign) const;

    // The TLS handshake and the check of the server's certificate.
    bool startTls(const std::string& host, int timeoutSeconds, std::string& error);
    // Waits until the descriptor is ready for what TLS wants; false on timeout.
    bool waitForTls(int sslError, int timeoutMs);

    int fd = -1;
    bool tls = false;
    std::string pinned;
    SSL_CTX* tlsContext = nullptr;
    SSL* ssl = nullptr;
    int silenceLimit = 60;
    LineBuffer buffer;
};
