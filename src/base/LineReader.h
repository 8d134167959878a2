#pragma once

#include "base/String.h"

// Splits a child's output into lines. Tools rewrite progress lines in place
// with CR or backspaces, so CR, LF and backspace all end a line: CR LF and
// LF LF count as one terminator, and a run of backspaces returns the text so
// far and then erases as many characters from it, so the next line continues
// from the shortened text. A stretch of 4096 bytes without a terminator is
// delivered as one line. Lines are returned from the reader's own buffer.
//
// The reader does not own its descriptor.
class LineReader {
public:
    static constexpr int bufferSize = 4096;

    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line (valid until the next call), or nullptr at the end of the
    // output. A timeout above 0 bounds each wait for more data in seconds and
    // throws TimeoutException ("timeout") when it passes; 0 waits without limit.
    const char* readLine(int timeoutSeconds);
    // True when readLine would return without reading from the descriptor.
    bool hasBufferedLine() const;
    // The unfinished line so far: the carried text and the buffered bytes
    // before any terminator. A program that prompts without a line end and
    // then waits shows its prompt only here.
    String pendingText() const;
    int getFd() const { return fd; }

private:
    int findTerminator() const;
    int findTerminatorFrom(int from) const;
    void fill(int timeoutSeconds);
    void consume(int n);

    int fd;
    char buffer[bufferSize];
    int length = 0;   // bytes held in buffer
    int scanPos = 0;  // bytes already known to hold no terminator
    bool endOfFile = false;
    char line[bufferSize + 1];
    int lineLength = 0;  // text carried over from a backspace run
};
