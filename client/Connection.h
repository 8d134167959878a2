#pragma once

#include <cstddef>
#include <string>

// The TCP connection to the server: whole lines out, lines and raw bytes in
// (an image arrives as lines each followed by one sector). Reads wait in
// short steps so that a Ctrl-C is noticed while the server is silent.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to host:port; false with the reason in error.
    bool open(const std::string& host, int port, std::string& error);
    void close();
    bool isOpen() const { return fd >= 0; }

    // Throws std::runtime_error when the server has gone.
    void sendLine(const std::string& line);  // adds the LF
    void sendBytes(const char* data, size_t length);

    enum class Read { line, end, interrupted };
    // One line without its LF (and without a CR before it). `interrupted`
    // when stop() turns true while waiting; `end` when the server closed.
    template <typename Stop>
    Read readLine(std::string& line, Stop stop)
    {
        for (;;) {
            size_t lf = buffer.find('\n');
            if (lf != std::string::npos) {
                line.assign(buffer, 0, lf);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                buffer.erase(0, lf + 1);
                return Read::line;
            }
            if (stop())
                return Read::interrupted;
            int got = fill(200);
            if (got < 0)
                return Read::end;
        }
    }
    // Everything until the server closes the connection.
    std::string readToEnd();
    // Exactly length raw bytes; false when the server closed first.
    bool readBytes(char* out, size_t length);

private:
    // Waits up to timeoutMs for more bytes; 0: none yet, 1: some, -1: closed.
    int fill(int timeoutMs);

    int fd = -1;
    std::string buffer;
};
