#include "base/PrintWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"

int PrintWriter::timeoutSeconds = 60;

PrintWriter::PrintWriter(int socketFd)
{
    fd = ::fcntl(socketFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        throw Exception("PrintWriter::PrintWriter: dup %d %s", e, std::strerror(e));
    }
}

PrintWriter::PrintWriter(PrintWriter&& other) noexcept : fd(other.fd) { other.fd = -1; }

PrintWriter::~PrintWriter()
{
    if (fd != -1)
        ::close(fd);
}

int PrintWriter::release()
{
    int f = fd;
    fd = -1;
    return f;
}

int PrintWriter::write(const char* bytes, int offset, int length)
{
    while (length > 0) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {timeoutSeconds, 0};
        int r = ::select(fd + 1, nullptr, &set, nullptr, &tv);
        if (r < 0) {
            int e = errno;
            if (e == EINTR)
                continue;
            Log::process().debug("PrintWriter::write", String("select: errno = ").append(e).append(" <").append(std::strerror(e)).append(">"));
        } else if (r == 0) {
            throw Exception("timeout");
        }
        ssize_t n = ::write(fd, bytes + offset, length);
        if (n < 0) {
            int e = errno;
            if (e == EINTR)
                continue;
            Log::process().debug("PrintWriter::write", String("write: errno = ").append(e).append(" <").append(std::strerror(e)).append(">"));
            return static_cast<int>(n);
        }
        if (n == 0)
            return 0;
        offset += static_cast<int>(n);
        length -= static_cast<int>(n);
    }
    return 0;
}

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
        value |= static_cast<unsigned>(c) << (8 * i);
    }
    return static_cast<int>(value);
}
