#include "base/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

#include "base/Log.h"

namespace {
// A unit's failure ends the unit, not the server: nobody waits on a detached
// thread to be told of it, so the log is.
void runUnit(Thread& unit)
{
    try {
        unit.run();
    } catch (const std::exception& e) {
        logWrite(logErrors, String("thread ended by: ").append(e.what()));
    }
}

void* trampoline(void* arg)
{
    std::unique_ptr<Thread> self(static_cast<Thread*>(arg));
    runUnit(*self);
    return nullptr;
}

// Set by a unit that wants its kept thread to end with it.
thread_local bool endAfterUnit = false;

int startDetached(void* (*body)(void*), void* arg)
{
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, body, arg);
    if (rc != 0)
        return rc;
    return pthread_detach(tid);
}

// Threads of startReusing between two units. A burst of connections leaves
// at most `maxIdle` behind, and those end after a minute without work, so
// a quiet server holds no more threads than one that makes them afresh.
class KeptThreads {
public:
    static constexpr int maxIdle = 16;
    std::atomic<std::chrono::milliseconds::rep> idleLife{60000};

    int hand(std::unique_ptr<Thread> unit)
    {
        bool handed = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (idle > static_cast<int>(waiting.size())) {
                waiting.push_back(unit.release());
                handed = true;
            }
        }
        // Woken outside the lock, the kept thread does not block on it at once.
        if (handed) {
            wake.notify_one();
            return 0;
        }
        int rc = startDetached(&KeptThreads::body, unit.get());
        if (rc == 0)
            unit.release();  // the new thread owns it now
        return rc;
    }

    int idleCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return idle - static_cast<int>(waiting.size());
    }

private:
    static void* body(void* arg);

    // The next unit for a thread that finished one, or nullptr when it is
    // to end.
    Thread* next()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (idle - static_cast<int>(waiting.size()) >= maxIdle)
            return nullptr;
        ++idle;
        wake.wait_for(guard, std::chrono::milliseconds(idleLife.load()), [this] { return !waiting.empty(); });
        --idle;
        if (waiting.empty())
            return nullptr;
        Thread* unit = waiting.front();
        waiting.pop_front();
        return unit;
    }

    std::mutex lock;
    std::condition_variable wake;
    // Units handed over and not yet taken; never more than `idle`.
    std::deque<Thread*> waiting;
    int idle = 0;
};

// Never destroyed: kept threads still wait on it while the process exits.
KeptThreads& keptThreads()
{
    static KeptThreads* kept = new KeptThreads();
    return *kept;
}

void* KeptThreads::body(void* arg)
{
    for (Thread* unit = static_cast<Thread*>(arg); unit != nullptr; unit = keptThreads().next()) {
        {
            std::unique_ptr<Thread> self(unit);
            runUnit(*self);
        }
        if (endAfterUnit)
            break;
    }
    return nullptr;
}
}  // namespace

int Thread::start(std::unique_ptr<Thread> thread)
{
    int rc = startDetached(trampoline, thread.get());
    if (rc == 0)
        thread.release();  // the new thread owns it now
    return rc;
}

int Thread::startReusing(std::unique_ptr<Thread> thread) { return keptThreads().hand(std::move(thread)); }

int Thread::idleKeptThreads() { return keptThreads().idleCount(); }

void Thread::endKeptThreadAfterThisUnit() { endAfterUnit = true; }

void Thread::setKeptIdleLife(std::chrono::milliseconds life) { keptThreads().idleLife = life.count(); }

int currentThreadId()
{
    static thread_local int id = static_cast<int>(syscall(SYS_gettid));
    return id;
}
