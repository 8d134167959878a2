#pragma once

#include <ctime>
#include <vector>

#include "base/String.h"

// What the status page and /status.json show, taken in one go so that the
// HTML tables and the JSON always tell the same facts. Texts are kept as
// they came (names chosen by users, clients and drives); every builder below
// escapes them for its output.
struct WriterFacts {
    int number = 0;  // index + 1
    String name;     // as the drive names itself
    String media;    // the medium kinds it writes
    int state = 0;   // 0 free, 1 reserved, 2 blanking, 3 image, 4 writing, 5 fixating, 6 verifying, 7 reading
    int percentDone = 0;
    String mediumType;
    String owner;          // user@host holding it; empty when free or when users are not shown
    long secondsLeft = 0;  // of a reservation, or the estimate of the running job (0 when none)
    long timeLeft = -1;    // the estimated time left of the running job; -1 unknown or none
    int queued = 0;        // jobs waiting for this writer
};

struct HistoryFacts {
    long number = 0;
    String date;
    String time;
    String user;  // empty when users are not shown
    long kb = 0;
    String result;
};

// An offline job on file (it outlives a restart of the server).
struct OfflineJobFacts {
    long number = 0;  // the order in which the jobs went offline
    String user;      // empty when users are not shown
    String project;
    String state;  // "waiting" or "writing"
    String since;  // when it went offline, "YYYY-MM-DD HH:MM"
};

// A job in the writer queues that has not begun.
struct WaitingJobFacts {
    int number = 0;            // its id in the queues
    int rank = 0;              // 1: next in line
    std::vector<int> writers;  // the writers it waits for, as numbered on the page
    long startsIn = -1;        // estimated seconds until it starts; -1 unknown
};

struct StatusFacts {
    std::vector<WriterFacts> writers;
    int openConnections = 0;
    int maxOpenConnections = 0;
    bool hasStore = false;
    int openSessions = 0;
    int maxOpenSessions = 0;
    int waitingForSession = 0;
    int spoolSessions = 0;
    int maxMBytesPerSession = 0;
    long quotaMB = 0;
    long usedMB = 0;
    std::vector<String> sessionNames;   // open sessions, "user-session"
    std::vector<HistoryFacts> history;  // newest first, at most historyLength
    long sessionsSinceStart = 0;
    long sessionsBefore = 0;
    long mbSinceStart = 0;
    long mbBefore = 0;
    bool showUsers = true;
    std::vector<OfflineJobFacts> offlineJobs;  // oldest first
    std::vector<WaitingJobFacts> waitingJobs;  // by rank
};

// Reads the configuration, the writers' status table and queues, the
// connection registry, the store and the history.
StatusFacts gatherStatus();

// The texts for the status page's markers.
namespace StatusPage {
extern const char* const cellOpen;   // "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">"
extern const char* const cellClose;  // "</td>"
String writers(const StatusFacts& facts);
String cdroms(const StatusFacts& facts);
String connects(const StatusFacts& facts);
String sessions(const StatusFacts& facts);
String statistics(const StatusFacts& facts);
String store(const StatusFacts& facts);
String openSessions(const StatusFacts& facts);
String offlineJobs(const StatusFacts& facts);
String waitingJobs(const StatusFacts& facts);
// A finished job as a table row without its <tr>.
String historyRow(const HistoryFacts& job);
// "800 KB", "2 MB": kilobytes up to 1024, megabytes above.
String sizeText(long kb);
const char* stateWord(int state);
}  // namespace StatusPage

// The same facts for monitoring tools.
String statusJson(const StatusFacts& facts);

// The number shown as @STATUSNO@, increased for every status page.
int nextStatusNo();
