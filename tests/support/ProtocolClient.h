#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A client of the line protocol over TCP to 127.0.0.1. With tavp (the
// default) it switches the connection at once by sending the request method
// "TAVP"; without, it stays silent and is greeted after 10 seconds.
class ProtocolClient {
public:
    ProtocolClient() = default;
    explicit ProtocolClient(int port, bool tavp = true, const char* source = nullptr) { connect(port, tavp, source); }
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // source: the loopback address to connect from (127.0.0.1 by default).
    bool connect(int port, bool tavp = true, const char* source = nullptr);
    void close();
    bool connected() const { return fd >= 0; }

    void send(const std::string& line);  // adds the LF
    void sendBytes(const std::string& bytes);
    // One line without its LF; nothing at end of input or after `seconds`.
    std::optional<std::string> readLine(int seconds = 30);
    // Exactly `count` raw bytes (data that follows a status line), or nothing
    // at end of input or after `seconds`.
    std::optional<std::string> readBytes(size_t count, int seconds = 30);
    // Every line up to and including the final "OK ..." or "ERR ..." reply.
    std::vector<std::string> readUntilFinal(int seconds = 30);
    // The greeting (after a silent connect it arrives after about 10 s).
    std::vector<std::string> greeting(int seconds = 30) { return readUntilFinal(seconds); }
    // send + readUntilFinal.
    std::vector<std::string> command(const std::string& line, int seconds = 30);
    // The final reply of a command (the last line), or "" when none came.
    std::string reply(const std::string& line, int seconds = 30);
    // True when the server closed the connection within `seconds`.
    bool closedByPeer(int seconds = 10);
    // Connects, greets, and logs in nothing: a ready anonymous client.
    static bool isFinal(const std::string& line);

    int getFd() const { return fd; }

private:
    // Reads until `enough` holds; false at end of input or after `seconds`.
    bool fill(const std::function<bool()>& enough, int seconds);

    int fd = -1;
    std::string pending;
    bool eof = false;
};

// Joins lines with "\n" for readable assertion messages.
std::string joinLines(const std::vector<std::string>& lines);
