#pragma once

class ClientChannel;
class Queue;

// Waits until the id stands among the first limit + 1 entries of the queue,
// keeping the client informed: a "HINT rank n" line each time the rank
// improves (n = places still ahead), the writers' states while it waits, and
// a look at what the client sends (it may cancel). The connection's thread
// waits for a line of its client or a change of the queue, and reports the
// writers once per second; any other thread sleeps until the queue changes
// (at most a second, to see a cancel of its job). No queue lock is held in
// between. Returns true when the client cancelled.
//
// Used for the session slots (limit maxOpenSessions - 1, id = connection
// number) and for the writer queues (limit 0, id = job number).
//
// The writers' states and the reading of client lines during the wait come
// from the burning engine (Wiring::writers, base/Wiring.h); without it nothing
// is reported and basicFilterCancel reads the lines.
bool waitForService(ClientChannel& connection, Queue& queue, int limit, int id);

// The built-in reading of a client line during a wait: the line is read and
// everything except the accept and offline commands cancels (so does the end
// of the input). `wait` tells that a line is waiting; without one it returns
// false at once.
bool basicFilterCancel(ClientChannel& connection, bool wait);
