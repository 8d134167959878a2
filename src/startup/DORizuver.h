#pragma once

#include <memory>

#include "base/Socket.h"
#include "base/Thread.h"

// The dispatch thread of one accepted connection: a peer that speaks within
// 10 seconds is a browser (or a "TAVP" switch); a silent one is a client.
class DORizuver : public Thread {
public:
    explicit DORizuver(std::unique_ptr<Socket> socket) : socket(std::move(socket)) {}
    void run() override;

    static int silenceMilliseconds;  // 10000

private:
    std::unique_ptr<Socket> socket;
};
