#pragma once

#include <atomic>

#include "base/Socket.h"
#include "startup/DORizuver.h"

// The threads that take the port's connections. Whichever thread the
// kernel wakes for a connection serves it itself (no second thread has to
// be woken for it), after making sure that another one is waiting in
// accept meanwhile. Connections beyond their budgets are turned away by
// their dispatch (DORizuver). After its connection a thread waits in accept
// again, unless enough others wait there already, and one that has waited
// there for a while with no connection ends as long as another waits too.
// Once most of a burst of connections have ended, the memory they freed
// goes back to the system.
class AcceptLoop {
public:
    // tls: the listener is the TLS port's.
    AcceptLoop(ServerSocket& listener, const ConnectionHandlers& handlers, const TlsContext* tls = nullptr);
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Runs the calling thread as one of the accepting threads, for good.
    [[noreturn]] void run();

    // Threads waiting in accept beyond which one that served its
    // connection ends instead. Browsers come in bursts (fifty at once on
    // the status page): with only a few waiting, the burst's later
    // connections waited for threads to be started, and the slowest
    // request took several times as long.
    static constexpr int spareAcceptors = 16;
    // How long a spare thread waits in accept before it ends (a minute;
    // tests make it short). Read when the loop is made.
    static int idleMilliseconds;
    // Connections served at once since memory was last given back from
    // which it is given back again, when no more than a quarter of them are left.
    static constexpr int burstToTrim = 8;

    // Threads waiting in accept now (for tests).
    int waiting() const { return waitingInAccept.load(); }

private:
    class Acceptor;
    // Accepts and serves until it is one too many; `forever` for the
    // thread that called run().
    void accepting(bool forever);
    // After a connection: counts the thread among those waiting in accept
    // again, or tells it to end when enough wait there already.
    bool backToAccept(bool forever);
    // After a wait in accept with no connection: true when the thread is to
    // end (another waits there still).
    bool leaveIdle(bool forever);
    void startAcceptor();

    ServerSocket& listener;
    const ConnectionHandlers& handlers;
    const TlsContext* tls;
    std::atomic<int> waitingInAccept{0};
    std::atomic<long> accepted{0};
};
