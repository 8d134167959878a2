#include "protocol/commands/CommandSupport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/UniqueFd.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/Server.h"

void requireArgs(const Command& command, int min, int max)
{
    if (command.argc < min || command.argc > max)
        throw Exception("error in command");
}

bool parseLong(const char* text, int base, long& value)
{
    if (*text == 0)
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, base);
    if (errno != 0 || *end != 0)
        return false;
    value = v;
    return true;
}

long announcedLength(const char* text)
{
    long length = 0;
    if (!parseLong(text, 10, length) || length < 0)
        throw Exception("error in command");
    return length;
}

bool parseNumber(const char* text, int& value)
{
    const char* p = text;
    if (*p == '-')
        ++p;
    if (*p == 0)
        return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return false;
    long v = 0;
    if (!parseLong(text, 10, v) || v < -2147483647L || v > 2147483647L)
        return false;
    value = static_cast<int>(v);
    return true;
}

String existingFileIn(const String& dir, const char* target)
{
    Server::checkFileName(target);
    String path = joinPath(dir, target);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw Exception(String("The file ").append(target).append(" does not exist on the server"));
    return path;
}

void saveLineStr(Server& server)
{
    static std::atomic<int> counter{0};
    // The file gets the line alone, padded with zeros to the buffer's size:
    // whatever an earlier, longer line left behind it (a password, say) is
    // not written out.
    char lineStr[sizeof server.line] = {};
    std::memcpy(lineStr, server.line, strnlen(server.line, sizeof lineStr - 1));
    String dir = String(config().getActiveValue("logDir")).append("/lineStr");
    makePrivateDirectories(dir);
    String path = dir.append(String::format(64, "/pid%04d.%03d", server.threadId, counter.fetch_add(1)));
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        logWrite(3, "saveLineStr(): cannot save lineStr");
        return;
    }
    size_t n = std::fwrite(lineStr, 1, sizeof lineStr, f);
    if (std::fclose(f) != 0 || n != sizeof lineStr)
        logWrite(3, "saveLineStr(): n != sizeof lineStr");
}

namespace {

String findOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    String dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    int start = 0;
    while (start <= dirs.length()) {
        int end = dirs.indexOf(":", start);
        if (end < 0)
            end = dirs.length();
        String dir = dirs.substring(start, end);
        if (!dir.isEmpty()) {
            String candidate = String(dir).append("/").append(name);
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return String();
}

// Writes everything, with SIGPIPE held back in this thread so that a mail
// program that ends without reading shows up as a failed write only.
void writeAll(int fd, const String& text)
{
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const char* p = text.c_str();
    size_t left = static_cast<size_t>(text.length());
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool sendMail(const String& recipient, const String& subject, const String& body)
{
    String program = findOnPath("mail");
    if (program.isEmpty()) {
        logWrite(3, "sendMail(): no mail program found on PATH");
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    // "--" ends the options, so an address that starts with "-" stays an address.
    const char* argv[] = {"mail", "-s", subject.c_str(), "--", recipient.c_str(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(readEnd.get(), STDIN_FILENO);
        ::closefrom(3);
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    readEnd.reset();
    writeAll(writeEnd.get(), body);
    writeEnd.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
