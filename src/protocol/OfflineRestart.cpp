/*
 * Takes up the offline jobs found on file at start-up and registers a running job for the life of
 * an OfflineJobScope. restartOfflineJobs sorts the jobs: those in state "writing" are recorded as
 * failed and forgotten, the rest go to a Restarter thread. That thread starts one RestartedJob
 * thread per job, which builds a connection without a client, reopens the session from its
 * directory name and runs burnSession. The two threads share a Progress, by which the Restarter
 * learns when the next job may start.
 */
#include "protocol/OfflineRestart.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/JobRecord.h"
#include "base/Log.h"
#include "base/Queue.h"
#include "base/Thread.h"
#include "base/Wiring.h"
#include "burn/BurnSession.h"
#include "burn/EngineContext.h"
#include "protocol/ServerPro.h"
#include "scheduling/OfflineJobs.h"
#include "scheduling/WriterQueues.h"
#include "store/Session.h"
#include "store/Store.h"

namespace {

// Needs an open session, because s.session is dereferenced. OfflineJobScope passes 0 for id and
// time; a restarted job passes the ones it already has. The state and the writer fields are not
// filled in here.
OfflineJob describe(Server& s, long id, time_t since)
{
    OfflineJob job;
    job.id = id;
    job.time = since;
    job.dirName = s.session->dirName;
    job.userName = s.userName;
    job.clientName = s.clientUserName;
    job.peerName = s.peerName;
    job.sessionTime = s.sessionTime;
    job.connectionStart = s.startTime;
    job.options = s.jobOptions;
    return job;
}

// What kind of job the session makes, as the burn tells it: a data tree,
// audio tracks or an image.
String kindOfSession(const String& dir)
{
    struct stat st;
    // A plain file named track001 does not count; the tests below then decide.
    if (::stat(joinPath(dir, "track001").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "S";
    if (::stat(joinPath(dir, "track001.wav").c_str(), &st) == 0)
        return "A";
    if (::stat(joinPath(dir, "track001.iso").c_str(), &st) == 0)
        return "I";
    return "?";
}

void recordInterrupted(const OfflineJob& job)
{
    logWrite(logErrors, String("offline job ").append(job.id).append(" was writing when the server ended: failed"));
    JobRecorder* recorder = wiring().jobs;
    if (recorder == nullptr)
        return;
    JobRecord r;
    r.userName = job.userName.isEmpty() ? String("unknown") : job.userName;
    r.clientUserName = job.clientName;
    r.peerName = job.peerName;
    r.connectionStart = job.connectionStart;
    r.sessionTime = job.sessionTime;
    r.jobStartTime = job.time;
    r.writer = job.writer;
    r.writerStartTime = job.writingSince;
    r.kind = kindOfSession(store().sessionPath(job.dirName.c_str()));
    // A data tree on a DVD medium becomes "SD", an image "ID".
    if (job.options.medium.startsWith("DVD"))
        r.kind.append("D");
    r.result = "the server ended while the disc was written";
    // Caught here, so that restartOfflineJobs still forgets this job and goes on to the next one.
    try {
        recorder->jobEnded(r);
    } catch (const Exception& e) {
        logWrite(logErrors, String("cannot record the job: ").append(e.getMessage()));
    }
}

// Where a restarted job has got to, for the one that starts the next.
struct Progress {
    // Stays 0 until the connection exists; the Restarter does not ask the queues before that.
    std::atomic<int> connection{0};
    std::atomic<bool> ended{false};
};

// One restarted job: a connection without a client, as if its client had
// left after the job went offline.
class RestartedJob : public Thread {
public:
    RestartedJob(OfflineJob j, std::shared_ptr<Progress> p) : job(std::move(j)), progress(std::move(p)) {}
    void run() override
    {
        {
            // Without a descriptor the Server constructor skips the peer address and the socket
            // options. The inner block destroys the connection before the job is reported as
            // ended.
            ServerPro s(-1, nullptr);
            s.userName = job.userName;
            // checkLoggedIn takes "unknown" as not logged in, so another value has to stand here.
            s.passwordHash = "offline";
            s.clientUserName = job.clientName;
            s.peerName = job.peerName;
            s.sessionTime = job.sessionTime;
            s.jobOptions = job.options;
            // Must come before the burn: from here on maySend is false and replies are dropped
            // instead of being written to descriptor -1.
            s.stopSending();
            progress->connection = s.number();
            burn(s);
            closeOpenSession(s);
        }
        // Set on the early returns of burn too; a job that never reached a queue would otherwise
        // keep the Restarter waiting.
        progress->ended = true;
    }

private:
    void burn(Server& s)
    {
        // The session directory's name is the mangled owner, "-" and the
        // mangled session name; made again from these two parts it is the
        // same name.
        int dash = job.dirName.indexOf("-");
        if (dash <= 0 || !Store::isSessionDir(store().sessionPath(job.dirName.c_str()))) {
            logWrite(logErrors,
                     String("offline job ").append(job.id).append(": session ").append(job.dirName).append(" is gone"));
            offlineJobs().forget(job.id);
            return;
        }
        // Split at the first dash: "ann-my-disc" gives dash 3, owner "ann" and name "my-disc". A
        // missing dash or an empty owner was turned away above.
        String owner = job.dirName.substring(0, dash);
        String name = job.dirName.substring(dash + 1, job.dirName.length());
        try {
            s.session = store().createSession(s, owner.c_str(), name.c_str(), false);
        } catch (const Exception& e) {
            logWrite(logErrors, String("offline job ").append(job.id).append(": ").append(e.getMessage()));
            offlineJobs().forget(job.id);
            return;
        }
        // Keeps the old id and time, so the job stays the same one on file. The end() below is
        // reached after a failed burn as well, since the catch does not return.
        offlineJobs().begin(s.number(), describe(s, job.id, job.time));
        try {
            logWrite(logConnections,
                     String("offline job ").append(job.id).append(" queued again: ").append(job.dirName));
            burnSession(serverEngineContext(), s, *s.session);
            logWrite(logConnections, String("offline job ").append(job.id).append(" written"));
        } catch (const Exception& e) {
            logWrite(logConnections, String("offline job ").append(job.id).append(": ").append(e.getMessage()));
        }
        offlineJobs().end(s.number());
    }

    OfflineJob job;
    std::shared_ptr<Progress> progress;
};

// Starts the jobs one after the other, each once the one before stands in
// the writer queues (or has ended), so that they keep their order.
class Restarter : public Thread {
public:
    explicit Restarter(std::vector<OfflineJob> j) : jobs(std::move(j)) {}
    void run() override
    {
        for (OfflineJob& job : jobs) {
            // Shared, because the Restarter moves on while the restarted job may still be using
            // it.
            auto progress = std::make_shared<Progress>();
            if (Thread::start(std::make_unique<RestartedJob>(job, progress)) != 0) {
                logWrite(logErrors, String("offline job ").append(job.id).append(": cannot start its thread"));
                continue;
            }
            for (;;) {
                if (progress->ended)
                    break;
                int number = progress->connection;
                std::shared_ptr<WriterQueues> queues = writerQueues();
                // The queues know the job by the connection number times 100: connection 7 is
                // looked up as 700. Without queues the loop keeps polling until the job ends.
                if (number > 0 && queues && queues->getRank(number * 100) != Queue::notQueued)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

private:
    std::vector<OfflineJob> jobs;
};

}  // namespace

OfflineJobScope::OfflineJobScope(Server& s) : number(s.number())
{
    if (s.session && !Store::isTemporaryName(s.session->dirName.c_str()))
        offlineJobs().begin(number, describe(s, 0, 0));
}

// Runs even if the constructor began nothing, so end() has to accept a number without a job.
OfflineJobScope::~OfflineJobScope() { offlineJobs().end(number); }

// Returns without waiting for the burns, which run on the Restarter's thread. Waiting jobs keep
// the order in which onFile() lists them.
void restartOfflineJobs()
{
    std::vector<OfflineJob> waiting;
    for (const OfflineJob& job : offlineJobs().onFile()) {
        if (job.state.equals("writing")) {
            recordInterrupted(job);
            offlineJobs().forget(job.id);
        } else {
            waiting.push_back(job);
        }
    }
    if (waiting.empty())
        return;
    // The count is taken before the vector is moved away.
    logWrite(logErrors, String("offline jobs to burn again: ").append(static_cast<int>(waiting.size())));
    if (Thread::start(std::make_unique<Restarter>(std::move(waiting))) != 0)
        logWrite(logErrors, "cannot start the offline jobs");
}
