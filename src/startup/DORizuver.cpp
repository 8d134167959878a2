#include "startup/DORizuver.h"

#include <algorithm>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

#include "base/ConnectionRegistry.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/PrintWriter.h"
#include "config/Config.h"
#include "web/HTTPRequest.h"

int DORizuver::silenceMilliseconds = 10000;
std::atomic<int> DORizuver::liveConnections{0};

DORizuver::DORizuver(std::unique_ptr<Socket> s, const ConnectionHandlers& handlers)
    : socket(std::move(s)), handlers(handlers)
{
    ++liveConnections;
}

DORizuver::~DORizuver()
{
    socket.reset();
    --liveConnections;
}

bool DORizuver::busy()
{
    int limit = std::max(64, 2 * config().getActiveInt("maxOpenConnections"));
    int clients;
    {
        ConnectionRegistry& registry = connectionRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        clients = registry.openConnections;
    }
    return liveConnections.load() - clients >= limit;
}

void DORizuver::refuse(std::unique_ptr<Socket> socket)
{
    logWrite(2, "too many connections at once: connection refused");
    // A browser that finds its request unread gets a reset instead of the
    // page; it is given a moment to send it, while the accept loop waits.
    int fd = socket->getFd();
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
        char scratch[4096];
        while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }
    try {
        PrintWriter out(fd);
        HTTPResponse::serviceUnavailable().send(out);
    } catch (const Exception& e) {
        logWrite(1, String("Exception: ").append(e.getMessage()));
    }
    socket->setDrainSeconds(0);
}

void DORizuver::run()
{
    try {
        if (socket->getInputStream().available(silenceMilliseconds))
            handlers.browser(*socket);
        else
            handlers.client(*socket);
    } catch (const Exception& e) {
        logWrite(1, String("Exception: ").append(e.getMessage()));
        // A peer that ran out of its time is not waited for again: draining
        // would let one that keeps sending a byte now and then hold the
        // connection for ever.
        if (e.getMessage().equals("timeout"))
            socket->setDrainSeconds(0);
    } catch (const char* text) {
        logWrite(1, String("Catched: ").append(text));
    }
    Log::process().debug("threads", "%s", "terminated");
}
