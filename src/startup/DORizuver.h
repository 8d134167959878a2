#pragma once

#include <functional>
#include <memory>

#include "base/Socket.h"
#include "base/Thread.h"
#include "base/Tls.h"

// Where an accepted connection goes, by whether its peer speaks first. The
// start-up fills both (serverMain) before the first connection.
struct ConnectionHandlers {
    // A peer that spoke within silenceMilliseconds: a browser, or a client
    // switching with "TAVP" (the web server hands it to a client connection).
    std::function<void(Socket&)> browser;
    // A silent peer: a client of the line protocol.
    std::function<void(Socket&)> client;
};

// The dispatch thread of one accepted connection: a peer that speaks within
// 10 seconds is a browser (or a "TAVP" switch); a silent one is a client.
//
// Each kind of connection has a budget of its own, so that none locks the
// others out. A silent peer holds a place of the dispatch budget while it
// is silent: twice maxOpenConnections at once, at least 64, and at most 8
// of one address; beyond, it gets a 503 page. Browsers have theirs in the
// web server (HTTPServer::browserLimit); client-protocol connections are
// counted by the connection registry and limited by their greeting.
class DORizuver : public Thread {
public:
    // tls: the TLS port's connections say hello in TLS first; its handshake
    // holds a place of the dispatch budget, as a silent peer does.
    DORizuver(std::unique_ptr<Socket> socket, const ConnectionHandlers& handlers, const TlsContext* tls = nullptr);
    void run() override;

    static int silenceMilliseconds;  // 10000
    // How long a connection beyond its address's dispatch places may take
    // to speak before it is turned away.
    static int graceMilliseconds;  // 250
    static int dispatchLimit();
    // The time a TLS peer has for its handshake.
    static int handshakeMilliseconds;  // 10000

private:
    enum class Peer { Speaks, Silent, Refused };
    Peer listen();
    // The TLS handshake; false when the connection is to be closed.
    bool handshake();

    std::unique_ptr<Socket> socket;
    const ConnectionHandlers& handlers;
    const TlsContext* tls;
};
