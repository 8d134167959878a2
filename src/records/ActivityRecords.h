#pragma once

#include <cstdint>
#include <ctime>

#include "base/JobRecord.h"
#include "base/String.h"
#include "base/Wiring.h"
#include "records/History.h"
#include "records/RecordFile.h"

// What the connects file keeps of a client connection when it ends.
struct ConnectionRecord {
    time_t startTime = 0;
    String userName{"unknown"};
    int64_t uploadedBytes = 0;
    time_t endedAt = 0;  // 0: now
};

// The three record files of the log directory and what goes with them:
//   sessions  one line per disc job, written or failed (read back at start
//             into the history);
//   CDinfos   the medium data of the same disc;
//   connects  one line per client connection, when it ends.
// A failed job also mails the eMailOnError address. The log directory and
// the address are read from the configuration at each record.
class ActivityRecords : public ConnectionObserver, public JobRecorder {
public:
    // Finished jobs are added to jobs (the process-wide history by default).
    explicit ActivityRecords(History& jobs = history()) : jobs(jobs) {}
    ActivityRecords(const ActivityRecords&) = delete;
    ActivityRecords& operator=(const ActivityRecords&) = delete;

    // Records one disc job: the sessions line; then, only when that file
    // could be opened, the history entry and the CDinfos line (both in the
    // order of the sessions lines) and, when the result is not exactly "OK"
    // and eMailOnError holds an address, the error mail. Throws
    // "Internal error: Has no writer" for a job that held no writer, and
    // writes nothing then.
    void logSession(const JobRecord& job);
    // Appends the connects line.
    void logConnect(const ConnectionRecord& connection);
    // The connects line of a connection that ends (installed in the Wiring).
    void connectionEnded(ClientChannel& connection) override;
    // A job of the burning engine (installed in the Wiring).
    void jobEnded(const JobRecord& job) override { logSession(job); }

    RecordFile sessions{"sessions"};
    RecordFile cdInfos{"CDinfos"};
    RecordFile connects{"connects"};

private:
    History& jobs;
};

// The process-wide records.
ActivityRecords& activityRecords();

// At start: the sessions file of the log directory into the process-wide
// history.
void loadHistory();
