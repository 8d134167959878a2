#pragma once

#include <condition_variable>
#include <mutex>

// The connection registry: client connections that exist, the next number,
// and whether a configuration reload waits for them all to end or is
// running. The connections count themselves in and out; the start-up and the
// reload read it. The lock is only ever held for a moment: a reload marks
// itself running and lets go of it while its tools run.
struct ConnectionRegistry {
    std::mutex lock;
    int openConnections = 0;
    int nextConnectionNumber = 1;
    // A reload waits for the last connection; that connection's end runs it
    // (Wiring::requestReload).
    bool reloadPending = false;
    // The configuration is being rewritten: a connection that starts now
    // waits a moment for it, and is refused with the configuration error
    // instead of reading it when the reload takes longer.
    bool reloadRunning = false;
    std::condition_variable reloadEnded;  // with the lock, when reloadRunning goes
};
// Whether a reload still runs after waiting at most `milliseconds` for it.
bool reloadRunsAfter(int milliseconds);
ConnectionRegistry& connectionRegistry();
