#include "startup/AcceptLoop.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Thread.h"

int AcceptLoop::idleMilliseconds = 60000;

namespace {
// Connections being served on every port, and the most at once since
// memory was last given back.
std::atomic<int> serving{0};
std::atomic<int> busiest{0};

void connectionBegins()
{
    int now = ++serving;
    int most = busiest.load();
    while (now > most && !busiest.compare_exchange_weak(most, now)) {
    }
}

// The heap keeps what a burst of connections freed (their buffers, the
// scratch memory of their logins) resident, scattered between what is
// still in use; once most of them have ended it is given back, so that a
// daemon that once had many clients does not keep their memory for good.
void connectionEnds()
{
    int now = --serving;
    int most = busiest.load();
    if (most >= AcceptLoop::burstToTrim && now <= most / 4 && busiest.compare_exchange_strong(most, now))
        malloc_trim(0);
}
}  // namespace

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
    listener.setAcceptWait(idleMilliseconds);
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
        logWrite(logErrors, String("cannot start a thread for the next connection: error ").append(rc));
}

void AcceptLoop::accepting(bool forever)
{
    ++waitingInAccept;
    for (;;) {
        logWrite(logTracing, "waiting for request...");
        std::unique_ptr<Socket> socket;
        try {
            socket = listener.accept();
        } catch (const Exception& e) {
            // Out of descriptors or a transient network error: report it and
            // keep serving instead of ending the server.
            logWrite(logErrors, e.getMessage());
            ::sleep(1);
            continue;
        }
        if (!socket) {
            if (leaveIdle(forever)) {
                Thread::endKeptThreadAfterThisUnit();
                return;
            }
            continue;
        }
        // The last one out of accept makes the next before it serves; were
        // the thread not to start, this one takes up accepting again after
        // its connection, as a single accept loop would.
        if (--waitingInAccept == 0)
            startAcceptor();
        long n = ++accepted;
        logWrite(logEvents, String("Connection ").append(n).append(" accepted"));
        connectionBegins();
        {
            DORizuver connection(std::move(socket), handlers, tls);
            connection.run();
        }
        connectionEnds();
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

bool AcceptLoop::leaveIdle(bool forever)
{
    if (forever)
        return false;
    // The last one waiting stays, whoever it is.
    int waiting = waitingInAccept.load();
    do {
        if (waiting <= 1)
            return false;
    } while (!waitingInAccept.compare_exchange_weak(waiting, waiting - 1));
    return true;
}
