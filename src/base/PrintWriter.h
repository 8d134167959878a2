#pragma once

#include "base/String.h"
#include "base/UniqueFd.h"
#include "base/WriteAll.h"

// Writes straight to its own duplicate of a socket descriptor, waiting at
// most 60 seconds for the peer to take data ("timeout" otherwise). The
// duplicate is made at the first write: a connection that turns out to
// speak the client protocol never writes through it.
class PrintWriter {
public:
    explicit PrintWriter(int fd);
    // Writes through sink (a TLS connection) instead; fd is kept for release().
    PrintWriter(int fd, ByteSink* sink) : socketFd(fd), sink(sink) {}
    PrintWriter(PrintWriter&& other) noexcept = default;

    int write(const char* bytes, int offset, int length);
    void print(const char* text);
    void print(const String& text);
    void print(const StringBuffer& text);
    // Hands the descriptor on; this writer is left without one.
    int release();

    static int timeoutSeconds;  // 60; tests shorten it

private:
    // The duplicate, made now when there is none yet.
    int own();

    int socketFd;
    ByteSink* sink = nullptr;
    UniqueFd fd;
};

// Four bytes from a stdio stream, least significant first.
int readLittleEndianInt(FILE* file);
