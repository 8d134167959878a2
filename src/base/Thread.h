#pragma once

#include <chrono>
#include <memory>

// A unit of work that runs in a detached thread of its own and is deleted
// when run() returns.
class Thread {
public:
    virtual ~Thread() = default;
    virtual void run() {}
    // Runs the thread; it owns itself from here on and is deleted in its own
    // thread when run() returns (or at once when no thread can be made).
    // 0, or the error code of the thread creation.
    static int start(std::unique_ptr<Thread> thread);
    // The same, in a thread that may have run an earlier unit and is kept
    // for later ones: for the many short units of the accept loop, where
    // making and ending a thread costs more than the unit itself. A unit is
    // handed to an idle kept thread when there is one, else to a new one;
    // it never waits for a busy one.
    static int startReusing(std::unique_ptr<Thread> thread);
    // Kept threads that have nothing to do (for tests).
    static int idleKeptThreads();
    // Called in a unit of startReusing: its thread ends with the unit
    // instead of being kept idle for the next one (a unit that ends because
    // there was nothing to do for a while).
    static void endKeptThreadAfterThisUnit();
    // How long a kept thread waits for its next unit before it ends (a
    // minute; tests make it short).
    static void setKeptIdleLife(std::chrono::milliseconds life);
};

// The kernel's id of the calling thread (as shown in log lines).
int currentThreadId();
