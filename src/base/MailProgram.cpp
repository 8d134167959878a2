#include "base/MailProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Log.h"
#include "base/UniqueFd.h"
#include "base/WriteAll.h"

namespace {

String findOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    String dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    int start = 0;
    // With "<=" a PATH ending in ":" gets one more round for its empty last entry, which is
    // skipped like other empty entries, not taken as the current directory.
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
void writeBody(int fd, const String& text)
{
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    writeAll(fd, text.c_str(), static_cast<size_t>(text.length()));
    struct timespec zero = {0, 0};
    // Takes a SIGPIPE left pending by the write; restoring the old mask with it still pending
    // would deliver it.
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool sendMail(const String& recipient, const String& subject, const String& body)
{
    String program = findOnPath("mail");
    if (program.isEmpty()) {
        logWrite(logCommands, "sendMail(): no mail program found on PATH");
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
        // The server holds some signals blocked in all its threads; the
        // mail program starts with none.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(readEnd.get(), STDIN_FILENO);
        ::closefrom(3);
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    readEnd.reset();
    writeBody(writeEnd.get(), body);
    writeEnd.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isMailableAddress(const String& address)
{
    if (address.isEmpty())
        return false;
    for (int i = 0; i < address.length(); ++i) {
        // Unsigned, so that UTF-8 bytes from 128 up do not turn negative and fail the test below
        // 32.
        auto c = static_cast<unsigned char>(address.charAt(i));
        if (c < 32 || c == 127)
            return false;
    }
    return true;
}
