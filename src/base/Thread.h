#pragma once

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
};

// The kernel's id of the calling thread (as shown in log lines).
int currentThreadId();
