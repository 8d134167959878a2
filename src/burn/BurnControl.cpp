/*
 * Decides what a line from the client does to a job that waits or runs, and shows the client the
 * writers' states meanwhile. A line comes either from the client's input or from the slot of the
 * thread's own writer, where another thread of the connection put it. It then changes the
 * connection's options, moves on to another writer, or ends one copy or the whole job. The whole
 * job ends through a flag that watchJob registers for the connection; the list of these flags is
 * shared by the threads and guarded by jobsLock.
 */
#include "burn/BurnControl.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/ClientChannel.h"
#include "base/InputStream.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "burn/MediumInspection.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "scheduling/OfflineJobs.h"

namespace {

// Runs of blanks and line ends count as one separator, and the test before emplace_back drops the
// empty word that trailing ones would leave: "W2  cancel\r\n" gives "W2" and "cancel", a blank
// line gives no words.
std::vector<std::string> words(const char* line)
{
    std::vector<std::string> out;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            ++p;
        if (p > start)
            out.emplace_back(start, p);
    }
    return out;
}

bool same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// The length limit keeps the number at 99999 or less, so atoi cannot overflow; callers still have
// to check it against the slot count. "W2" gives 2, while "W" and "W2x" give -1.
int writerPrefix(const char* word)
{
    size_t n = std::strlen(word);
    if (n < 2 || n > 6 || (word[0] != 'W' && word[0] != 'w'))
        return -1;
    for (size_t i = 1; i < n; ++i)
        if (word[i] < '0' || word[i] > '9')
            return -1;
    return std::atoi(word + 1);
}

BurnControl::BurnControl(WriterStatusTable& writers, std::function<EngineContext()> engine)
    : table(writers), context(std::move(engine))
{
}

int BurnControl::writerOfThread(int threadId) { return table.writerOfThread(threadId); }

bool BurnControl::writerBufferLow() { return table.bufferLow(); }

namespace {

// " HH:MM:SS", not below 0.
void appendClock(String& text, long seconds)
{
    // A deadline already past shows as 00:00:00; 3725 seconds show as 01:02:05.
    long left = seconds > 0 ? seconds : 0;
    char clock[32];
    std::snprintf(clock, sizeof clock, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
    text.append(clock);
}

}  // namespace

void BurnControl::reportWriterStates(ClientChannel& connection)
{
    EngineContext engine = context();
    const Config& c = engine.settings;
    bool showUsers = c.active().showUsers;
    // Bounded by both the configured writers and the table's slots, since the index is used in
    // both.
    for (int i = 0; i < c.writerCount && i < WriterStatusTable::slotCount; ++i) {
        WriterStatus& slot = table.slot(i);
        // Read once, so that the word and the branch chosen below agree even if the writer's
        // thread changes the state meanwhile.
        int state = slot.state;
        String text(writerStateWord(state));
        if (state == writerReserved) {
            ClientChannel* holder = slot.connection;
            if (showUsers && holder != nullptr)
                text.append(" by ").append(holder->loginName()).append("@").append(holder->peerAddress());
            appendClock(text, static_cast<long>(slot.deadline - ::time(nullptr)));
        } else if (state >= writerBlanking && state <= writerReading) {
            text.append(" ").append(static_cast<int>(slot.percentDone)).append("%");
            // The estimated time left, once there is one.
            long left = estimateWriter(slot).secondsLeft;
            if (left >= 0)
                appendClock(text, left);
        }
        // The number shown is the index plus one, whereas a "W<n>" prefix carries the index
        // itself: the writer listed as 1 is addressed as W0.
        connection.sendStatus(
            199, String().append(i + 1).append(" ").append(c.writers[i].displayName).append(" ").append(text), 10);
    }
}

void BurnControl::resetWriters() { table.resetAll(); }

// Only addresses are stored, so the connection and the flag must stay alive until unwatchJob.
void BurnControl::watchJob(ClientChannel& connection, std::atomic<bool>& cancelled)
{
    std::lock_guard<std::mutex> guard(jobsLock);
    jobs.emplace_back(&connection, &cancelled);
}

void BurnControl::unwatchJob(ClientChannel& connection)
{
    std::lock_guard<std::mutex> guard(jobsLock);
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (it->first == &connection) {
            jobs.erase(it);
            return;
        }
    }
}

// The flag is used after the lock is released, so it must outlive every call of filterCancel for
// this connection. burnSession keeps to this by waiting for its workers before the watch ends.
std::atomic<bool>* BurnControl::watched(ClientChannel& connection)
{
    std::lock_guard<std::mutex> guard(jobsLock);
    for (auto& job : jobs)
        if (job.first == &connection)
            return job.second;
    return nullptr;
}

// Looks at the job's flag first, then at a line handed to this thread's writer, and only then at
// the client's input. At most one line is handled in a call.
bool BurnControl::filterCancel(ClientChannel& connection, bool lineWaiting)
{
    std::atomic<bool>* job = watched(connection);
    if (job != nullptr && *job)
        return true;  // another thread of the job read the client's cancel
    // A line the client sent that ends the waits of every copy, not only of
    // the writer it was read for.
    auto cancelJob = [job] {
        if (job != nullptr)
            *job = true;
        return true;
    };
    // Becomes true for a handed line as well, so past the reading below it is true on either path;
    // what remains open is whether one copy or the whole job ends.
    bool cancel = lineWaiting;
    int own = table.ownIndex();
    String line;
    bool pendingFromSlot = false;
    if (own >= 0) {
        String pending = table.slot(own).pendingCommand.take();
        if (!pending.isEmpty()) {
            line = pending;
            cancel = true;
            pendingFromSlot = true;
        }
    }
    if (line.isEmpty()) {
        // Leaving here is the usual case for a copy's worker: no line was handed to it, and the
        // client's input is not its to read.
        if (!cancel || currentThreadId() != connection.ownerThread() || connection.input() == nullptr)
            return false;
        char text[1024];
        if (connection.input()->readLine(text, sizeof text) <= 0)
            return cancelJob();
        line = String(text);
    }
    bool fromClient = pendingFromSlot == false;
    std::vector<std::string> w = words(line.c_str());
    size_t at = 0;
    int target = w.empty() ? -1 : writerPrefix(w[0].c_str());
    if (target >= 0) {
        // A handed line still carries its prefix, which now matches this thread's writer, so it is
        // not passed on a second time.
        if (target != own) {
            if (target < WriterStatusTable::slotCount && table.slot(target).handTo(connection, line))
                return false;
            // Not a writer of this connection's job: nothing changes, and the
            // command loop answers the line when the job is over.
            logWrite(logCommands, String("Server::filterCancel: no job of this connection on writer ").append(target));
            // The line is kept whole, prefix included.
            if (fromClient)
                connection.keepForCommandLoop(line.c_str());
            return false;
        }
        at = 1;
    }
    // A line for this writer only ends this copy; any other ends the job.
    bool wholeJob = fromClient && at == 0;
    // No command is left: a blank line from the client ends the whole job, and a bare "W1" ends
    // only the copy on writer 1.
    if (at >= w.size())
        return cancel && wholeJob ? cancelJob() : cancel;
    // A line read here that no rule below takes is run by the command loop
    // when the job is over ("cancel" there answers nothing; anything else
    // gets its reply).
    const std::string& command = w[at];
    // A reference to the connection's own options, so a rule accepted here also holds for the
    // job's other copies.
    JobOptions& options = connection.options();
    // Going offline does not end the wait, and returning here skips the closing of the tray
    // further down.
    if (same(command, "setBurnOffline")) {
        connection.stopSending();
        options.burnOffline = 1;
        offlineJobs().wentOffline(connection);
        logWrite(logCommands, "Server::filterCancel: setBurnOffline");
        return false;
    }
    bool accepted = true;
    if (same(command, "setAcceptEmptyCD")) {
        options.rejectEmptyCD = 0;
        logWrite(logCommands, "Server::filterCancel: setAcceptEmptyCD");
    } else if (same(command, "setAcceptKey") || same(command, "setAcceptKey2")) {
        // A command without a key stands for "default"; a longer key is cut to its first 32
        // characters.
        std::string key = at + 1 < w.size() ? w[at + 1] : "default";
        if (key.size() > 32)
            key.resize(32);
        options.acceptKey = String(key);
        logWrite(logCommands,
                 String("Server::filterCancel: setAcceptKey2").append(" <").append(options.acceptKey).append(">"));
    } else if (same(command, "setAcceptMedium")) {
        // The medium accepted is the type found in this thread's writer; a thread without a writer
        // leaves the option as it was.
        if (own >= 0)
            options.medium = table.slot(own).mediumInfo.mediumType.get();
        logWrite(logCommands, "Server::filterCancel: setAcceptMedium");
    } else if (same(command, "setAcceptWithoutUserID")) {
        options.rejectWithoutUserID = 0;
        logWrite(logCommands, "Server::filterCancel: setAcceptWithoutUserID");
    } else {
        accepted = false;
    }
    // "cancel" itself ends up here, as does any unknown command: both end the wait. A line taken
    // from the slot is not kept for the command loop.
    if (!accepted) {
        if (fromClient)
            connection.keepForCommandLoop(line.c_str());
        return cancel && wholeJob ? cancelJob() : cancel;
    }
    // The client answered for the medium: close the tray so that it is
    // examined again with the new rule.
    if (own >= 0)
        MediumInspection(context(), connection, options).load();
    return false;
}

// Stricter than filterCancel: only the exact word "cancel" counts, the end of the input does not,
// and any other line is kept for the command loop.
bool BurnControl::isCommandCancelled(ClientChannel& connection)
{
    if (currentThreadId() != connection.ownerThread() || connection.input() == nullptr)
        return false;
    if (!connection.input()->available(0))
        return false;
    char text[1024];
    if (connection.input()->readLine(text, sizeof text) <= 0)
        return false;
    // Without cutting the line end the comparison with "cancel" below would fail.
    text[std::strcspn(text, "\r\n")] = 0;
    // At most six characters reach the log, just enough to show "cancel" in full.
    std::string shown(text, std::strlen(text) > 6 ? 6 : std::strlen(text));
    logWrite(logTracing, String("* isCommandCancelled: <").append(shown.c_str()).append(">"));
    if (::strcasecmp(text, "cancel") == 0)
        return true;
    connection.keepForCommandLoop(text);
    return false;
}
