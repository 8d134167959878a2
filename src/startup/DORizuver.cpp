#include "startup/DORizuver.h"

#include <algorithm>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/PeerBudget.h"
#include "config/Config.h"
#include "web/HTTPServer.h"

int DORizuver::silenceMilliseconds = 10000;
int DORizuver::graceMilliseconds = 250;
int DORizuver::handshakeMilliseconds = 10000;

DORizuver::DORizuver(std::unique_ptr<Socket> s, const ConnectionHandlers& handlers, const TlsContext* tls)
    : socket(std::move(s)), handlers(handlers), tls(tls)
{
}

bool DORizuver::handshake()
{
    const String& address = socket->getPeerAddress();
    BudgetSlot place = peerBudgets().dispatch.claim(address, dispatchLimit());
    if (!place) {
        // Nothing can be said to a peer before its handshake: it is closed.
        static OncePerSecond logged;
        if (logged.due(address))
            logWrite(logConnections,
                     String("too many connections waiting at once from ").append(address).append(": TLS closed"));
        socket->setDrainSeconds(0);
        return false;
    }
    try {
        socket->startTls(*tls, handshakeMilliseconds);
    } catch (const Exception& e) {
        logWrite(logConnections,
                 String("TLS handshake with ").append(address).append(" failed: ").append(e.getMessage()));
        socket->setDrainSeconds(0);
        return false;
    }
    return true;
}

int DORizuver::dispatchLimit() { return std::max(64, 2 * config().active().maxOpenConnections); }

DORizuver::Peer DORizuver::listen()
{
    InputStream& in = socket->getInputStream();
    if (in.available(0))
        return Peer::Speaks;
    // While the peer is silent it holds a place of the dispatch budget, one
    // of the few its address may hold.
    BudgetSlot waiting = peerBudgets().dispatch.claim(socket->getPeerAddress(), dispatchLimit());
    if (!waiting) {
        // Its request may be on its way: a browser that connected a moment
        // before it sent is no reason to turn it away.
        if (in.available(graceMilliseconds))
            return Peer::Speaks;
        HTTPServer::refuse(*socket, "too many connections waiting at once");
        return Peer::Refused;
    }
    return in.available(silenceMilliseconds) ? Peer::Speaks : Peer::Silent;
}

void DORizuver::run()
{
    if (tls != nullptr && !handshake())
        return;
    try {
        switch (listen()) {
            case Peer::Speaks:
                handlers.browser(*socket);
                break;
            case Peer::Silent:
                handlers.client(*socket);
                break;
            case Peer::Refused:
                break;
        }
    } catch (const TimeoutException& e) {
        logWrite(logErrors, String("Exception: ").append(e.getMessage()));
        // A peer that ran out of its time is not waited for again: draining
        // would let one that keeps sending a byte now and then hold the
        // connection for ever.
        socket->setDrainSeconds(0);
    } catch (const Exception& e) {
        logWrite(logErrors, String("Exception: ").append(e.getMessage()));
    } catch (const char* text) {
        logWrite(logErrors, String("Catched: ").append(text));
    }
    Log::process().debug("threads", "%s", "terminated");
}
