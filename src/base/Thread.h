#pragma once

// A unit of work that runs in a detached thread of its own and is deleted
// when run() returns. After a successful start() the creator must not touch
// the object again.
class Thread {
public:
    virtual ~Thread() = default;
    virtual void run() {}
    // 0, or the error code of the thread creation.
    int start();
};

// The kernel's id of the calling thread (as shown in log lines).
int currentThreadId();
