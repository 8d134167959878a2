#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Wiring.h"

class ClientChannel;
struct EngineContext;
class WriterStatusTable;

// What a client can do while its job waits or runs, and what it is shown:
// the writers' states, cancel, the accept commands, going offline, and lines
// addressed to another writer of the same connection ("W<n> ..."), which are
// handed to that writer's thread through its status slot. Installed as the
// engine's WriterActivity.
//
// The number after "W" is the writer's index, the one the "W<n> " prefix of
// the status lines shows. A prefixed line reaches a writer only while that
// writer works for the same connection; any other is left for the command
// loop, which answers it with an error once the job is over.
class BurnControl : public WriterActivity {
public:
    // Over the given writer table; `context` gives the engine's context
    // as it is now (the settings a report shows, the tray a changed rule
    // closes).
    BurnControl(WriterStatusTable& writers, std::function<EngineContext()> context);

    int writerOfThread(int threadId) override;
    bool writerBufferLow() override;
    void reportWriterStates(ClientChannel& connection) override;
    // True when the job is to be cancelled. Only the connection's own thread
    // reads from the client; another thread only takes a line handed to its
    // writer, or learns that the whole job was cancelled.
    bool filterCancel(ClientChannel& connection, bool lineWaiting) override;
    void resetWriters() override;
    // Without blocking: true when the client has sent "cancel".
    bool isCommandCancelled(ClientChannel& connection);

    // The copies of one job stop together. While a job of the connection is
    // watched, a line that cancels it (one without a writer prefix, or the
    // end of the client's input) sets `cancelled`, and from then on every
    // thread of the connection finds its wait cancelled. One job per
    // connection at a time.
    void watchJob(ClientChannel& connection, std::atomic<bool>& cancelled);
    void unwatchJob(ClientChannel& connection);

private:
    std::atomic<bool>* watched(ClientChannel& connection);

    WriterStatusTable& table;
    std::function<EngineContext()> context;
    std::mutex jobsLock;
    std::vector<std::pair<ClientChannel*, std::atomic<bool>*>> jobs;
};

// The server's, over the process's writer table (built with the server's
// engine context).
BurnControl& burnControl();

// The writer index a word such as "W2" names (a W, in either case, and up to
// five digits); -1 for any other word.
int writerPrefix(const char* word);
