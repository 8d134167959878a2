#pragma once

#include <functional>
#include <vector>

class ClientChannel;

// The burning engine as the lower subsystems and the connection see it: who
// burns on which writer, whether a writer's buffer runs short, and what a
// client that waits for service is shown and may send. The engine implements
// it; without one there are no writers to report.
class WriterActivity {
public:
    virtual ~WriterActivity() = default;
    // The writer the thread works for (the owner in the writer status table),
    // -1 for none. Status lines of such a thread carry the "W<n> " prefix.
    virtual int writerOfThread(int threadId) = 0;
    // True while some writer is burning with its buffer not full: writes to
    // the spool directory hold back until it has caught up.
    virtual bool writerBufferLow() = 0;
    // While a client waits for service: one status line per writer.
    virtual void reportWriterStates(ClientChannel& connection) = 0;
    // Handles one client line during a wait (lineWaiting: a line is ready)
    // and returns whether the wait is cancelled; basicFilterCancel
    // (base/WaitForService.h) is the built-in form to fall back on.
    virtual bool filterCancel(ClientChannel& connection, bool lineWaiting) = 0;
    // A reload rebuilt the writer table (no connection is open then): every
    // writer's status starts again free, with nothing left for it.
    virtual void resetWriters() {}
};

// Told when a client connection ends, before its session is closed: the
// connection's record is written from here.
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    virtual void connectionEnded(ClientChannel& connection) = 0;
};

struct JobRecord;

// Told when a disc job ends, written or failed: the records turn it into the
// record files, the history and the error mail.
class JobRecorder {
public:
    virtual ~JobRecorder() = default;
    virtual void jobEnded(const JobRecord& job) = 0;
};

// Every place where a higher subsystem plugs into a lower one. The start-up
// fills one Wiring and installs it before the first connection is accepted
// (serverMain shows every part that is wired in); afterwards it is only read.
// An empty slot means the part is not in this build, and each caller says
// what it does then.
struct Wiring {
    // The burning engine; nullptr: no writer is ever busy.
    WriterActivity* writers = nullptr;
    // The activity records; nullptr: jobs are not recorded.
    JobRecorder* jobs = nullptr;
    // In the order installed; each one's failure is logged and the next runs.
    std::vector<ConnectionObserver*> connectionEnd;
    // Runs a configuration reload that waited for the last connection to end
    // (called by that connection, after it has counted itself out).
    std::function<void()> requestReload;
};

const Wiring& wiring();
// The start-up, once; tests install what they exercise and put back an empty
// Wiring afterwards. The installed parts must outlive every connection.
void installWiring(Wiring parts);
