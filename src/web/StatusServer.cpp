/*
 * Answers each request on a second port with a redirect to the main port. startIfConfigured takes
 * both ports from the configuration and hands a StatusServer to a new thread. There run opens the
 * listener once and then loops, with one accepted socket, request and response per turn.
 */
#include "web/StatusServer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/PrintWriter.h"
#include "base/Socket.h"
#include "config/Config.h"
#include "web/HTTPRequest.h"
#include "web/HTTPServer.h"

int StatusServer::readTimeoutSeconds = 10;

StatusServer::StatusServer(int status, int main) : statusPort(status), mainPort(main) {}
StatusServer::~StatusServer() = default;

void StatusServer::startIfConfigured()
{
    int port = config().statusPortNo;
    if (port == 0)
        return;
    if (Thread::start(std::make_unique<StatusServer>(port, config().active().portNo)) != 0)
        logWrite(logErrors, "StatusServer: the thread could not be started");
}

void StatusServer::run()
{
    Log::process().debug("StatusServer", "%s", "started");
    std::unique_ptr<ServerSocket> listener;
    try {
        // Opened on the new thread and not in the constructor, so a port that cannot be bound ends
        // only this thread, with a line in the log.
        listener = std::make_unique<ServerSocket>(statusPort);
    } catch (const Exception& e) {
        logWrite(logErrors, String("StatusServer: ").append(e.getMessage()));
        return;
    }
    for (long n = 1;; ++n) {
        // The try sits inside the loop: an Exception from one request is logged and the next turn
        // accepts again.
        try {
            std::unique_ptr<Socket> socket = listener->accept();
            Log::process().debug("StatusServer", "Status-Request %ld accepted", n);
            // One request at a time: a silent peer must not stop the port.
            struct timeval timeout = {readTimeoutSeconds, 0};
            ::setsockopt(socket->getFd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            HTTPRequest request(socket->getInputStream());
            // The redirect needs an absolute address, so without a Host the local address of the
            // accepted socket is used.
            String host = request.host.isEmpty() ? localAddress(socket->getFd()) : request.host;
            HTTPResponse response = HTTPResponse::redirect(String("http://").append(host).append(":").append(mainPort));
            PrintWriter out(socket->getFd());
            response.send(out, !request.method.equalsIgnoreCase("HEAD"));
            accessLog(socket->getPeerAddress(), request, response);
            socket.reset();
            Log::process().debug("StatusServer", "Status-Request %ld terminated", n);
        } catch (const Exception& e) {
            Log::process().debug("StatusServer", "Exception: %s", e.what());
        }
    }
}
