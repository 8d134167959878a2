#pragma once

#include "base/Wiring.h"

// The burning engine as the connections and the store see it, answered from
// the writer status table: which writer a thread works for (the "W<n> "
// prefix of its status lines) and whether a burn's buffer runs short (the
// store then holds back its file work).
//
// What a client waiting for service is shown and may send during a job
// belongs to the control of a running burn; until that is built, the plain
// forms apply: no writer states, and the basic cancel filter.
class BurnEngine : public WriterActivity {
public:
    int writerOfThread(int threadId) override;
    bool writerBufferLow() override;
    void reportWriterStates(ClientChannel& connection) override;
    bool filterCancel(ClientChannel& connection, bool lineWaiting) override;
};

// The engine of the process (it lives as long as the process).
BurnEngine& burnEngine();
