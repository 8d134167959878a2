#include "EmulLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cstdlib>

namespace emul {

bool logging() {
    static const char* path = getenv("DORizuverEmulLog");
    return path && *path;
}

void log(const char* fmt, ...) {
    if (!logging()) return;
    char line[1024];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int n = snprintf(line, sizeof line, "%ld.%03ld [%d] ", (long)ts.tv_sec % 10000, ts.tv_nsec / 1000000L,
                     (int)getpid());
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    va_end(ap);
    size_t len = (size_t)n + (m < 0 ? 0 : (size_t)m < sizeof line - n - 1 ? (size_t)m : sizeof line - n - 2);
    line[len++] = '\n';
    // One write per line with O_APPEND keeps the lines of several processes
    // (a tool and its forked helper) whole.
    int fd = ::open(getenv("DORizuverEmulLog"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line, len);
    (void)w;
    ::close(fd);
}

}  // namespace emul
