#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/Socket.h"
#include "base/Thread.h"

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
// Connections in dispatch or served over HTTP are bounded: a slow or silent
// peer holds a thread and a descriptor until its request or its time-out
// ends, so the accept loop turns connections away (busy, refuse) once there
// are as many as twice maxOpenConnections, at least 64. Client-protocol
// connections are counted by the connection registry and limited by their
// greeting instead.
class DORizuver : public Thread {
public:
    DORizuver(std::unique_ptr<Socket> socket, const ConnectionHandlers& handlers);
    ~DORizuver() override;
    void run() override;

    static int silenceMilliseconds;  // 10000

    static bool busy();
    // A short 503 page, sent without a thread of its own.
    static void refuse(std::unique_ptr<Socket> socket);

private:
    std::unique_ptr<Socket> socket;
    const ConnectionHandlers& handlers;
    // Accepted connections whose dispatch thread has not closed them yet.
    static std::atomic<int> liveConnections;
};
