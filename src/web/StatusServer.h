#pragma once

#include <memory>

#include "base/Thread.h"

class ServerSocket;

// The second port (statusPortNo): every request there is sent on to the
// main port of the same host with a 301. Requests are taken one at a time;
// a peer that stays silent is given up after the read time-out.
class StatusServer : public Thread {
public:
    StatusServer(int statusPort, int mainPort);
    ~StatusServer() override;
    void run() override;

    // Starts the thread when statusPortNo is not 0.
    static void startIfConfigured();
    static int readTimeoutSeconds;  // 10

private:
    int statusPort;
    int mainPort;
};
