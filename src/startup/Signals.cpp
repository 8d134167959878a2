#include "startup/Signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/Thread.h"
#include "scheduling/OfflineJobs.h"
#include "scheduling/Scheduling.h"
#include "store/Store.h"

namespace {
int pipeFds[2] = {-1, -1};
int outsideFd = -1;  // the signals from outside, read as data (signalfd)
int mainThread = 0;
std::atomic<int> handled{0};  // bumped by the signal thread after each event

// The temporary sessions of the open connections would outlive them: no
// connection comes back for them after the restart.
void removeTemporarySessions()
{
    try {
        if (Store* current = existingStore())
            current->removeTemporarySessions();
    } catch (const Exception& e) {
        logWrite(logErrors, String("Exception: ").append(e.getMessage()));
    }
}

// Events on the pipe: the signal number, or its negative for a SIGTERM that
// reached a thread other than the main one.
void handler(int signo)
{
    int saved = errno;
    signed char event = static_cast<signed char>(signo);
    if (signo == SIGTERM && static_cast<int>(::syscall(SYS_gettid)) != mainThread)
        event = static_cast<signed char>(-signo);
    int before = handled.load();
    ssize_t w = ::write(pipeFds[1], &event, 1);
    (void)w;
    if (signo == SIGABRT || signo == SIGBUS || signo == SIGSEGV) {
        // The process is in no state to go on: give the signal thread a
        // moment to write its line, then leave at once.
        for (int i = 0; i < 200 && handled.load() == before; ++i) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
        }
        ::_exit(0);
    }
    errno = saved;
}

// The orderly end: connection threads and the workers of their copies are
// still running, so the process-wide objects they use (the store, the
// queues, the wiring) must not be destroyed under them, as exit() would.
// Everything written is flushed first; the status is 0.
[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    ::_exit(0);
}

class SignalThread : public Thread {
public:
    void run() override
    {
        for (;;) {
            signed char event;
            if (!nextEvent(event))
                return;
            // The server ends: the offline jobs that wait stay on file for the
            // next start, whatever their threads make of the end, and the
            // tools and what they started end with it.
            if (event == SIGABRT || event == SIGBUS || event == SIGSEGV || event == SIGTERM || event == -SIGTERM ||
                event == SIGINT) {
                offlineJobs().serverEnding();
                Process::killEveryTool();
            }
            switch (event) {
                case SIGABRT:
                    logWrite(logErrors, "sigAbrtHandler: preparing for termination");
                    break;
                case SIGBUS:
                    logWrite(logErrors, "sigBusHandler: preparing for termination");
                    break;
                case SIGSEGV:
                    logWrite(logErrors, "sigSegvHandler: preparing for termination");
                    break;
                case SIGHUP:
                    logWrite(logErrors, "sigHupHandler: reopening the log file");
                    Log::process().reopen();
                    // The reload action of the service: the configuration file
                    // is read again as soon as no client is connected.
                    logWrite(logErrors, "sigHupHandler: reloading the configuration once no client is connected");
                    try {
                        requestReload();
                    } catch (const Exception& e) {
                        logWrite(logErrors, String("Exception: ").append(e.getMessage()));
                    }
                    break;
                case SIGPIPE:
                    logWrite(logTracing, "sigPipeHandler: broken pipe");
                    break;
                case SIGTERM:
                    logWrite(logErrors, "sigTermHandler: preparing for termination");
                    removeTemporarySessions();
                    endProcess();
                case SIGINT:
                    // Ctrl-C of a server in the foreground: an orderly end, as
                    // SIGTERM's, with a line in the log.
                    logWrite(logErrors, "sigIntHandler: preparing for termination");
                    removeTemporarySessions();
                    endProcess();
                case -SIGTERM:
                    logWrite(logErrors, "sigTermHandler: not main thread");
                    ::_exit(0);
                default:
                    break;
            }
            handled.fetch_add(1);
        }
    }

private:
    // The next event: a signal from outside (SIGHUP, SIGINT, SIGTERM), which
    // every thread holds blocked and this one reads from its descriptor, or
    // what a handler of a fault wrote to the pipe. Reading the outside ones
    // as data keeps them from interrupting a thread at an arbitrary point
    // (and from waiting, under a race detector, for a blocked call to end).
    static bool nextEvent(signed char& event)
    {
        for (;;) {
            struct pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {outsideFd, POLLIN, 0}};
            int ready = ::poll(fds, outsideFd >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return false;
            if (fds[0].revents != 0) {
                ssize_t n = ::read(pipeFds[0], &event, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                return n == 1;
            }
            if (outsideFd >= 0 && fds[1].revents != 0) {
                struct signalfd_siginfo info;
                ssize_t n = ::read(outsideFd, &info, sizeof info);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n != static_cast<ssize_t>(sizeof info))
                    return false;
                event = static_cast<signed char>(info.ssi_signo);
                return true;
            }
        }
    }
};
}  // namespace

namespace {
sigset_t heldSignals()
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    return held;
}
}  // namespace

void holdSignalsUntilHandled()
{
    sigset_t held = heldSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void installSignalHandlers(int mainThreadId)
{
    mainThread = mainThreadId;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    sigset_t held = heldSignals();
    outsideFd = ::signalfd(-1, &held, SFD_CLOEXEC);
    Thread::start(std::make_unique<SignalThread>());
    const int signals[] = {SIGABRT, SIGBUS, SIGHUP, SIGPIPE, SIGSEGV, SIGTERM, SIGINT};
    for (int s : signals) {
        struct sigaction sa = {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(s, &sa, nullptr);
    }
    // The signals from outside stay blocked in every thread (they were
    // blocked before the first thread started, and threads inherit it) and
    // are read by the signal thread; what came during the start-up is
    // pending and is handled now. Children reset their mask before they run
    // their program.
    if (outsideFd < 0)
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);  // the handlers take them then
}
