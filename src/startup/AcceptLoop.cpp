#include "startup/AcceptLoop.h"

#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Thread.h"

class AcceptLoop::Acceptor : public Thread {
public:
    explicit Acceptor(AcceptLoop& loop) : loop(loop) {}
    void run() override { loop.accepting(false); }

private:
    AcceptLoop& loop;
};

AcceptLoop::AcceptLoop(ServerSocket& l, const ConnectionHandlers& h, const TlsContext* t)
    : listener(l), handlers(h), tls(t)
{
}

void AcceptLoop::run()
{
    accepting(true);
    // accepting(true) does not come back.
    for (;;)
        ::pause();
}

void AcceptLoop::startAcceptor()
{
    int rc = Thread::startReusing(std::make_unique<Acceptor>(*this));
    if (rc != 0)
        logWrite(1, String("cannot start a thread for the next connection: error ").append(rc));
}

void AcceptLoop::accepting(bool forever)
{
    ++waitingInAccept;
    for (;;) {
        logWrite(5, "waiting for request...");
        std::unique_ptr<Socket> socket;
        try {
            socket = listener.accept();
        } catch (const Exception& e) {
            // Out of descriptors or a transient network error: report it and
            // keep serving instead of ending the server.
            logWrite(1, e.getMessage());
            ::sleep(1);
            continue;
        }
        // The last one out of accept makes the next before it serves; were
        // the thread not to start, this one takes up accepting again after
        // its connection, as a single accept loop would.
        if (--waitingInAccept == 0)
            startAcceptor();
        long n = ++accepted;
        logWrite(4, String("Connection ").append(n).append(" accepted"));
        {
            DORizuver connection(std::move(socket), handlers, tls);
            connection.run();
        }
        if (!backToAccept(forever))
            return;
    }
}

bool AcceptLoop::backToAccept(bool forever)
{
    if (forever) {
        ++waitingInAccept;
        return true;
    }
    // A place among the waiting threads is taken in one step: threads that
    // end their connections at the same moment must not all see room left.
    int waiting = waitingInAccept.load();
    do {
        if (waiting >= spareAcceptors)
            return false;
    } while (!waitingInAccept.compare_exchange_weak(waiting, waiting + 1));
    return true;
}
