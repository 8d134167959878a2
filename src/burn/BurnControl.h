#pragma once

#include "base/Wiring.h"

class ClientChannel;

// What a client can do while its job waits or runs, and what it is shown:
// the writers' states, cancel, the accept commands, going offline, and lines
// addressed to another writer of the same connection ("W<n> ..."), which are
// handed to that writer's thread through its status slot. Installed as the
// engine's WriterActivity.
class BurnControl : public WriterActivity {
public:
    int writerOfThread(int threadId) override;
    bool writerBufferLow() override;
    void reportWriterStates(ClientChannel& connection) override;
    // True when the job is to be cancelled. Only the connection's own thread
    // reads from the client; another thread only takes a line handed to its
    // writer.
    bool filterCancel(ClientChannel& connection, bool lineWaiting) override;
    // Without blocking: true when the client has sent "cancel".
    bool isCommandCancelled(ClientChannel& connection);
};

BurnControl& burnControl();
