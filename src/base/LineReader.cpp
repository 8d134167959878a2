/*
 * Cuts the byte stream of a descriptor into lines through one fixed buffer. readLine searches for
 * a terminator, has fill fetch more bytes while none is found, copies the text into line and lets
 * consume move the unused bytes to the front. Text that survives a backspace run stays in line,
 * with lineLength as its size, and the next call appends to it.
 */
#include "base/LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

namespace {

bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\b'; }

}  // namespace

LineReader::LineReader(int fd) : fd(fd) { line[0] = '\0'; }

int LineReader::findTerminator() const { return findTerminatorFrom(scanPos); }

int LineReader::findTerminatorFrom(int from) const
{
    for (int i = from; i < length; i++)
        if (isTerminator(buffer[i]))
            return i;
    return -1;
}

// Adds the bytes of one successful read, or sets endOfFile. The buffer must have room on entry: a
// read of zero bytes returns 0, which would pass for the end of the stream.
void LineReader::fill(int timeoutSeconds)
{
    for (;;) {
        if (timeoutSeconds > 0) {
            struct pollfd p = {fd, POLLIN, 0};
            int r = ::poll(&p, 1, timeoutSeconds * 1000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                throw TimeoutException();
        }
        ssize_t n = ::read(fd, buffer + length, static_cast<size_t>(bufferSize - length));
        if (n > 0) {
            length += static_cast<int>(n);
            return;
        }
        if (n == 0) {
            endOfFile = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Someone switched the descriptor to non-blocking; wait here
            // instead of spinning (the time-out, if any, is checked above).
            if (timeoutSeconds <= 0) {
                struct pollfd p = {fd, POLLIN, 0};
                ::poll(&p, 1, -1);
            }
            continue;
        }
        // A read error ends the output like the end of the stream does.
        endOfFile = true;
        return;
    }
}

void LineReader::consume(int n)
{
    if (n > 0) {
        std::memmove(buffer, buffer + n, static_cast<size_t>(length - n));
        length -= n;
    }
    scanPos = 0;
}

const char* LineReader::readLine(int timeoutSeconds)
{
    int t = findTerminator();
    while (t < 0 && length < bufferSize && !endOfFile) {
        // Bytes already searched are not searched again, even when fill throws on a timeout and a
        // later call resumes.
        scanPos = length;
        fill(timeoutSeconds);
        t = findTerminator();
    }
    if (length == 0)
        return nullptr;

    int take = t >= 0 ? t : length;
    // The carried text and the new bytes share one 4096-character line; what
    // does not fit stays buffered and becomes the next line.
    int room = bufferSize - lineLength;
    // With 10 characters carried over and 4090 bytes before the terminator, room is 4086 and the
    // last 4 bytes wait for the next call.
    bool cut = take > room;
    if (cut)
        take = room;
    std::memcpy(line + lineLength, buffer, static_cast<size_t>(take));
    int total = lineLength + take;
    line[total] = '\0';

    if (cut || t < 0) {
        consume(take);
        lineLength = 0;
    } else if (buffer[t] == '\b') {
        // For "abc", two backspaces, "XY" and a line feed, this call returns "abc" and keeps "a",
        // so the next line is "aXY".
        int run = 0;
        while (t + run < length && buffer[t + run] == '\b')
            run++;
        consume(t + run);
        lineLength = total > run ? total - run : 0;
    } else {
        int n = t + 1;
        if (n < length && buffer[n] == '\n')
            n++;
        consume(n);
        lineLength = 0;
    }
    return line;
}

bool LineReader::hasBufferedLine() const
{
    if (length == 0)
        return false;
    // In both cases readLine delivers the buffered bytes even without a terminator.
    if (length == bufferSize || endOfFile)
        return true;
    for (int i = 0; i < length; i++)
        if (isTerminator(buffer[i]))
            return true;
    return false;
}

String LineReader::pendingText() const
{
    int t = findTerminatorFrom(0);
    String text(line, lineLength);
    text.append(buffer, t >= 0 ? t : length);
    return text;
}
