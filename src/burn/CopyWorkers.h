#pragma once

#include <condition_variable>
#include <mutex>

#include "base/WakeFd.h"

// The threads that write the further copies of one job, as the
// connection's thread sees them: how many still run, and a wait for the
// last one to end that wakes the moment it ends. The connection's thread
// reads its client while it waits, so the end is told twice: on a
// condition variable, and on a descriptor that it waits on beside the
// client's input (InputStream::available).
class CopyWorkers {
public:
    CopyWorkers() = default;
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;

    // Before a worker's thread is started (and ended() at once when it
    // could not be).
    void started();
    // A worker's last act: wakes the waiting connection.
    void ended();
    int running();
    // Waits until no worker runs.
    void waitAllEnded();
    // Readable while some worker's end was not taken yet (clearWake).
    int wakeFd() const { return wake.fd(); }
    void clearWake() { wake.clear(); }

private:
    std::mutex lock;
    std::condition_variable allEnded;
    int count = 0;
    WakeFd wake;
};
