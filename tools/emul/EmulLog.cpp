#include "EmulLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cstdlib>

namespace emul {

bool logging()
{
    static const char* path = getenv("DORizuverEmulLog");
    return path && *path;
}

void log(const char* fmt, ...)
{
    if (!logging())
        return;
    char line[1024];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int n =
        snprintf(line, sizeof line, "%ld.%03ld [%d] ", (long)ts.tv_sec % 10000, ts.tv_nsec / 1000000L, (int)getpid());
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    va_end(ap);
    size_t len = (size_t)n + (m < 0 ? 0 : (size_t)m < sizeof line - n - 1 ? (size_t)m : sizeof line - n - 2);
    line[len++] = '\n';
    // One write per line with O_APPEND keeps the lines of several processes
    // (a tool and its forked helper) whole.
    int fd = ::open(getenv("DORizuverEmulLog"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = ::write(fd, line, len);
    (void)w;
    ::close(fd);
}

}  // namespace emul

namespace {

void logExit() { emul::log("exit"); }

// With the trace on, one line as a program starts with the library loaded
// ("run" and its command line) and one as it exits normally ("exit"): which
// tools ran, with what, and for how long. A program that execs another
// (a wrapper script) shows two "run" lines under one pid.
__attribute__((constructor)) void logRun()
{
    if (!emul::logging())
        return;
    int saved = errno;
    char text[900] = {};
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0)
        ::close(fd);
    for (ssize_t i = 0; i + 1 < n; ++i)
        if (text[i] == 0)
            text[i] = ' ';
    emul::log("run %s", n > 0 ? text : "?");
    atexit(logExit);
    errno = saved;
}

}  // namespace
