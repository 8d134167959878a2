#pragma once

#include <atomic>
#include <memory>

#include "base/Socket.h"
#include "base/Thread.h"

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
    explicit DORizuver(std::unique_ptr<Socket> socket);
    ~DORizuver() override;
    void run() override;

    static int silenceMilliseconds;  // 10000

    static bool busy();
    // A short 503 page, sent without a thread of its own.
    static void refuse(std::unique_ptr<Socket> socket);

private:
    std::unique_ptr<Socket> socket;
    // Accepted connections whose dispatch thread has not closed them yet.
    static std::atomic<int> liveConnections;
};
