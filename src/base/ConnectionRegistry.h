#pragma once

#include <mutex>

// The connection registry: client connections that exist, the next number,
// and whether a configuration reload waits for them all to end. The
// connections count themselves in and out; the start-up and the reload read
// it.
struct ConnectionRegistry {
    std::mutex lock;
    int openConnections = 0;
    int nextConnectionNumber = 1;
    // A reload waits for the last connection; that connection's end runs it
    // (Wiring::requestReload).
    bool reloadPending = false;
};
ConnectionRegistry& connectionRegistry();
