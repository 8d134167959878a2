#include "base/WaitForService.h"

#include <strings.h>

#include <chrono>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/InputStream.h"
#include "base/Log.h"
#include "base/Queue.h"
#include "base/String.h"
#include "base/Thread.h"
#include "base/Wiring.h"

bool basicFilterCancel(ClientChannel& connection, bool wait)
{
    if (!wait || connection.input() == nullptr || currentThreadId() != connection.ownerThread())
        return false;
    char text[1024];
    if (connection.input()->readLine(text, sizeof text) <= 0)
        return true;
    text[std::strcspn(text, "\r\n")] = 0;
    char word[1024] = {};
    if (std::sscanf(text, "%1023s", word) != 1)
        return true;
    if (::strcasecmp(word, "setBurnOffline") == 0) {
        connection.stopSending();
        connection.options().burnOffline = 1;
        logWrite(logCommands, "Server::filterCancel: setBurnOffline");
        return false;
    }
    // Accepting a medium means nothing while a session slot is awaited, but
    // such a line must not cancel the wait either.
    static const char* const acceptWords[] = {"setAcceptEmptyCD", "setAcceptKey", "setAcceptKey2", "setAcceptMedium",
                                              "setAcceptWithoutUserID"};
    for (const char* accept : acceptWords)
        if (::strcasecmp(word, accept) == 0)
            return false;
    return true;
}

bool waitForService(ClientChannel& connection, Queue& queue, int limit, int id)
{
    logWrite(logConnections, String("Server::waitForService ").append(limit));
    unsigned long seen = queue.changes();
    int rank = queue.getRank(id);
    int last = rank + 1;
    bool cancelled = false;
    WriterActivity* writers = wiring().writers;
    // The connection's thread waits on its client's input and on this.
    Queue::Watch watch(queue);
    auto nextReport = std::chrono::steady_clock::now();
    while (rank > limit) {
        if (rank < last) {
            logWrite(logCommands,
                     String("Server::waitForService until ").append(limit + 1).append(" now ").append(rank + 1));
            connection.sendNamedText("HINT", String("rank ").append(rank - limit));
            last = rank;
        }
        // Only the connection's own thread reads the client; a copy's
        // worker (or a connection gone offline) only looks whether its job
        // was cancelled meanwhile.
        if (connection.sending() && connection.input() != nullptr && currentThreadId() == connection.ownerThread()) {
            // The writers' states once a second, however often the queue
            // changes meanwhile.
            auto now = std::chrono::steady_clock::now();
            if (now >= nextReport) {
                if (writers)
                    writers->reportWriterStates(connection);
                nextReport = now + std::chrono::seconds(1);
            }
            auto untilReport = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - now).count();
            bool lineWaiting = connection.input()->available(static_cast<int>(untilReport), watch.fd());
            watch.clear();
            cancelled =
                writers ? writers->filterCancel(connection, lineWaiting) : basicFilterCancel(connection, lineWaiting);
        } else {
            // Woken by the queue's change; the second bounds how late a
            // cancel of the job is seen.
            queue.waitForChange(seen, 1000);
            if (writers)
                cancelled = writers->filterCancel(connection, false);
        }
        seen = queue.changes();
        rank = queue.getRank(id);
        if (cancelled)
            break;
    }
    if (cancelled) {
        logWrite(logConnections, "Server::waitForService cancelled");
        return true;
    }
    logWrite(logConnections, String("Server::waitForService ").append(rank).append(" <= ").append(limit));
    return false;
}
