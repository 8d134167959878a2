#pragma once

class ClientChannel;
class Queue;

// Waits until the id stands among the first limit + 1 entries of the queue,
// keeping the client informed: a "HINT rank n" line each time the rank
// improves (n = places still ahead), the writers' states while it waits, and
// a look at what the client sends (it may cancel). Polls once per second; no
// queue lock is held in between. Returns true when the client cancelled.
//
// Used for the session slots (limit maxOpenSessions - 1, id = connection
// number) and for the writer queues (limit 0, id = job number).
bool waitForService(ClientChannel& connection, Queue& queue, int limit, int id);

// What the burning code completes (writer states, medium acceptance):
//  - reportWriterStates sends one status line per writer; without it nothing
//    is sent.
//  - filterCancel handles one line from the client during a wait and returns
//    whether the wait is cancelled; `wait` tells it that a line is waiting.
//    The built-in form reads the line and treats everything except the accept
//    and offline commands as a cancel (end of input cancels, too).
struct ServiceWaitHooks {
    void (*reportWriterStates)(ClientChannel& connection) = nullptr;
    bool (*filterCancel)(ClientChannel& connection, bool wait) = nullptr;
};
ServiceWaitHooks& serviceWaitHooks();

// The built-in reading of a client line during a wait.
bool basicFilterCancel(ClientChannel& connection, bool wait);
