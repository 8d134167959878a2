#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "base/JobOptions.h"
#include "base/String.h"

class ClientChannel;

// A burnSession job that went offline, as its job file in the spool
// directory keeps it so that it outlives the server.
struct OfflineJob {
    long id = 0;      // the order of going offline; the file's name
    String dirName;   // the session directory in the spool directory
    String userName;  // the account that sent the job
    String clientName{"unknown"};
    String peerName{"unknown"};
    time_t sessionTime = 0;
    time_t connectionStart = 0;
    JobOptions options;
    String state{"waiting"};  // "waiting", or "writing" once a write began
    time_t time = 0;          // when it went offline
    int writer = -1;          // while writing: the writer's index
    time_t writingSince = 0;

    // The text of a job file, and back; false for a text that is no job.
    String toText() const;
    bool fromText(const std::string& text);
};

// The job files of offline burnSession jobs, in "DORizuver.jobs" under the
// spool directory, one "<id>.job" each, written through a new file and a
// rename. A burnSession registers its job while it runs (begin/end); the
// file exists from the moment the job goes offline until it ends. When the
// server is ending (serverEnding) no file is removed any more: the jobs are
// left for the next start.
class OfflineJobs {
public:
    // Connection `connection` runs the described job: not on file yet, or
    // (a job restarted from its file) on file under its id.
    void begin(int connection, const OfflineJob& job);
    // The job of this connection went offline: its file is written with the
    // job options as they are now. Nothing for a connection without a job
    // (a copy, a blank). False when the file could not be written.
    bool wentOffline(ClientChannel& client);
    // A write began on `writer` for the client's job: an offline job's file
    // says so from now on.
    void writing(ClientChannel* client, int writer);
    // The job ended (written or failed): its file goes.
    void end(int connection);
    void serverEnding();
    bool ending() const;
    // The server is ending and the client's job is on file: the next start
    // records or burns it, so nothing is recorded for it now.
    bool leftForNextStart(const ClientChannel& client);

    // The jobs whose files are there now, oldest first.
    std::vector<OfflineJob> onFile();
    // Takes a job file away (a job recorded as failed at start-up).
    void forget(long id);
    // The directory of the job files.
    static String directory();

private:
    bool write(const OfflineJob& job);
    long nextId();

    std::mutex lock;
    std::map<int, OfflineJob> running;  // by connection number
    std::map<int, bool> written;
    long lastId = 0;
    bool serverEnds = false;
};

OfflineJobs& offlineJobs();
