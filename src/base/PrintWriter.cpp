/*
 * Sends text to a socket, or through a sink when one is set, and turns a stalled peer into an
 * exception. The print overloads funnel into write, which picks the route; the socket route and
 * release() share one lazily made duplicate. A separate helper decodes a binary integer from a
 * stdio stream.
 */
#include "base/PrintWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/WriteAll.h"

int PrintWriter::timeoutSeconds = 60;

PrintWriter::PrintWriter(int socket) : socketFd(socket) {}

int PrintWriter::own()
{
    if (!fd.valid()) {
        // Duplicating and setting close-on-exec in one call leaves no gap for a fork on another
        // thread.
        fd.reset(::fcntl(socketFd, F_DUPFD_CLOEXEC, 0));
        if (!fd.valid()) {
            int e = errno;
            throw Exception("PrintWriter::PrintWriter: dup %d %s", e, std::strerror(e));
        }
    }
    return fd.get();
}

int PrintWriter::release()
{
    // Needed when nothing was written yet, or only through the sink.
    own();
    return fd.release();
}

// Returns 0 on success, not a byte count, and -1 on failure.
int PrintWriter::write(const char* bytes, int offset, int length)
{
    if (length <= 0)
        return 0;
    WriteAllOptions options;
    options.waitSeconds = timeoutSeconds;
    WriteAllResult result = sink != nullptr
                                ? sink->writeAll(bytes + offset, static_cast<size_t>(length), timeoutSeconds)
                                : writeAll(own(), bytes + offset, static_cast<size_t>(length), options);
    if (result == WriteAllResult::timedOut)
        throw TimeoutException();
    if (result == WriteAllResult::failed) {
        // Saved before logging, which may change errno.
        int e = errno;
        Log::process().debug("PrintWriter::write",
                             String("write: errno = ").append(e).append(" <").append(std::strerror(e)).append(">"));
        return -1;
    }
    return 0;
}

// The print overloads drop the -1, but a time-out still throws.
void PrintWriter::print(const char* text) { write(text, 0, static_cast<int>(std::strlen(text))); }
void PrintWriter::print(const String& text) { write(text.c_str(), 0, text.length()); }
void PrintWriter::print(const StringBuffer& text) { write(text.data(), 0, text.length()); }

int readLittleEndianInt(FILE* file)
{
    if (file == nullptr)
        throw Exception("Unexpected end of input stream");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = std::fgetc(file);
        if (c == EOF)
            throw Exception("Unexpected end of input stream");
        // Hex bytes 10 27 00 00 give 0x10 + 0x2700 = 10000.
        value |= static_cast<unsigned>(c) << (8 * i);
    }
    return static_cast<int>(value);
}
