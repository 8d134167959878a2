#include "base/ForkThread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct ForkRequest {
    void (*childSide)(void*);
    void* arg;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

// Never destroyed: the thread waits on them until the process ends, and
// exit must not wait for the thread.
struct Launcher {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<ForkRequest*> requests;
    // The process the thread runs in: after a fork of the whole server
    // (going to the background) the copy has no such thread and starts its
    // own.
    pid_t threadOwner = 0;
};

// A fork copies the lock and the condition variable as they are, with the
// thread's wait registered in them, but not the thread: a waiter that no
// longer exists would block every notify in the copy. So a copy (the server
// going to the background, a test's child) starts afresh with a launcher of
// its own; the old one is left as it is.
std::atomic<Launcher*> instance{nullptr};

void forgetLauncherInChild() { instance.store(nullptr); }

Launcher& launcher()
{
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forgetLauncherInChild) == 0;
    (void)registered;
    Launcher* l = instance.load();
    if (l == nullptr) {
        // Two threads asking first at once: one launcher wins.
        Launcher* fresh = new Launcher;
        if (instance.compare_exchange_strong(l, fresh))
            l = fresh;
        else
            delete fresh;
    }
    return *l;
}

void serveRequests()
{
    Launcher& l = launcher();
    std::unique_lock<std::mutex> guard(l.lock);
    for (;;) {
        l.changed.wait(guard, [&] { return !l.requests.empty(); });
        ForkRequest* r = l.requests.front();
        l.requests.pop_front();
        guard.unlock();
        pid_t pid = ::fork();
        if (pid == 0) {
            r->childSide(r->arg);
            ::_exit(127);
        }
        guard.lock();
        r->pid = pid;
        r->error = pid < 0 ? errno : 0;
        r->done = true;
        l.changed.notify_all();
    }
}

// Under the lock.
void startThreadOnce(Launcher& l)
{
    if (l.threadOwner == ::getpid())
        return;
    l.threadOwner = ::getpid();
    // The thread takes no signals: they are the other threads' business, and
    // the children it forks reset their mask before they run their program.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread(serveRequests).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

pid_t forkFromLongLivedThread(void (*childSide)(void*), void* arg)
{
    ForkRequest r{childSide, arg};
    Launcher& l = launcher();
    std::unique_lock<std::mutex> guard(l.lock);
    startThreadOnce(l);
    l.requests.push_back(&r);
    l.changed.notify_all();
    l.changed.wait(guard, [&] { return r.done; });
    errno = r.error;
    return r.pid;
}
