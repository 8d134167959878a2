#include "records/ActivityRecords.h"

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/MailProgram.h"
#include "base/TimeText.h"
#include "config/Config.h"
#include "records/History.h"
#include "records/RecordLines.h"

ActivityRecords& activityRecords()
{
    // Never destroyed: a connection thread that ends while the process exits
    // still appends its connects line to it.
    static ActivityRecords* instance = new ActivityRecords();
    return *instance;
}

namespace {

String logDirectory() { return config().active().logDir; }

void sendErrorMail(const JobRecord& job)
{
    const Config& c = config();
    if (!c.hasEMailOnError || c.eMailOnError.isEmpty())
        return;
    if (!isMailableAddress(c.eMailOnError)) {
        logWrite(logErrors, "eMailOnError holds an address with control characters; no error mail is sent");
        return;
    }
    // The result of the mail program is of no consequence to the job.
    sendMail(c.eMailOnError, "CD-Writer-Error", errorMailBody(job));
}

}  // namespace

void ActivityRecords::logSession(const JobRecord& job)
{
    if (job.writer < 0)
        throw Exception("Internal error: Has no writer");
    time_t now = job.recordedAt != 0 ? job.recordedAt : ::time(nullptr);
    String dir = logDirectory();
    String line = sessionsLine(job, now);
    String cdInfo = cdInfoLine(job);
    bool recorded = sessions.append(dir, line, [&] {
        String stamp = timeText(now);
        int64_t kb = kilobytesWritten(job.blocksCurrent, job.blocksRemaining, job.sectorSize);
        // The account that ran the job, as the sessions file names it; a
        // client without one is known by the name it gave, if any.
        const String& who = job.userName.equals("unknown") ? job.clientUserName : job.userName;
        String user = String(who).append("@").append(job.peerName);
        jobs.add(stamp.substring(0, 8), stamp.substring(9), user, kb, job.result);
        cdInfos.append(dir, cdInfo);
    });
    // The mail goes out after the files are written: a mail program that
    // hangs must not hold up the records of other jobs.
    if (recorded && !job.result.equals("OK"))
        sendErrorMail(job);
}

void ActivityRecords::logConnect(const ConnectionRecord& connection)
{
    time_t now = connection.endedAt != 0 ? connection.endedAt : ::time(nullptr);
    connects.append(logDirectory(),
                    connectsLine(connection.startTime, connection.userName, connection.uploadedBytes, now));
}

void ActivityRecords::connectionEnded(ClientChannel& connection)
{
    logConnect({connection.connectedAt(), connection.loginName(), connection.bytesUploaded()});
}

void loadHistory() { history().load(joinPath(logDirectory(), activityRecords().sessions.fileName())); }
