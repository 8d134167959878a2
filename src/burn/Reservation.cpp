/*
 * Gets a job a writer and then a disc. A WriterHold waits for the job's turn through getWriter(),
 * which marks a free slot with the calling thread as owner; on destruction the hold frees the slot
 * and leaves the queues. With the slot held, waitForMedium() tells the client what to insert and
 * looks at the drive again and again until a disc fits, the job is cancelled or the deadline
 * passes. It works on the calling thread's own slot, so the reservation must come first.
 */
#include "burn/Reservation.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/InputStream.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "base/UniqueFile.h"
#include "base/WaitForService.h"
#include "burn/BurnControl.h"
#include "burn/EngineContext.h"
#include "burn/LoadedWriter.h"
#include "burn/MediumInspection.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "scheduling/OfflineJobs.h"
#include "scheduling/WriterQueues.h"

int positiveFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    // atoi reads leading digits and gives 0 for plain words: "7s" counts as 7, while "abc", "0"
    // and "-3" take the fallback.
    int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

namespace {

void replaceFirst(std::string& text, const char* what, const std::string& by)
{
    size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, std::strlen(what), by);
}

}  // namespace

int reservationTickSeconds() { return positiveFromEnvironment("DORizuverReservationTick", 5); }
int reservationMinuteSeconds() { return positiveFromEnvironment("DORizuverReservationMinute", 60); }

int getWriter(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber,
              bool preferLoaded, JobWriters* job)
{
    if (waitForService(client, queues, 0, jobNumber))
        throw Exception(String("waiting for ").append(jobNumber < 0 ? "reader" : "writer").append(" cancelled"));
    int index = preferLoaded ? acquireLoadedFirst(engine, client, queues, jobNumber, job) : queues.acquire(jobNumber);
    if (index < 0)
        throw Exception("Internal error: Has no writer");
    WriterStatus& slot = engine.writers.slot(index);
    // A slot that is not free is left untouched, and take() notices this by the owner. The owner
    // is the thread id, negated for a reading drive, so that one thread can hold a reader and a
    // writer without mixing up the two.
    if (slot.state == writerFree) {
        slot.connection = &client;
        slot.owner = jobNumber < 0 ? -currentThreadId() : currentThreadId();
        slot.deadline = 0;
        slot.state = writerReserved;
    }
    return index;
}

WriterHold::WriterHold(const EngineContext& e, ClientChannel& c, WriterQueues& q, int number)
    : engine(e), client(c), queues(q), jobNumber(number)
{
}

namespace {

// The owner a slot has while the calling thread holds it for `jobNumber`.
int holder(int jobNumber) { return jobNumber < 0 ? -currentThreadId() : currentThreadId(); }

}  // namespace

int WriterHold::take(bool preferLoaded, JobWriters* job)
{
    int taken = getWriter(engine, client, queues, jobNumber, preferLoaded, job);
    if (engine.writers.slot(taken).owner != holder(jobNumber))
        throw Exception(jobNumber < 0 ? "Internal error: Has no reader" : "Internal error: Has no writer");
    // Set only after the owner check: when that check throws, the index is still -1 and the
    // destructor touches no slot.
    index = taken;
    return index;
}

WriterHold::~WriterHold()
{
    if (index >= 0) {
        WriterStatus& slot = engine.writers.slot(index);
        // The owner is compared again, so a slot that has meanwhile been released or passed to
        // another thread is left alone.
        if (slot.owner == holder(jobNumber))
            slot.release();
    }
    // Done even if no writer was taken, so that a job cancelled while waiting does not stay in the
    // queues. The slot is freed before this: a job that acquired the writer while the slot was
    // still reserved would fail in take().
    queues.remove(jobNumber);
}

void sendReservationMessage(const Config& c, ClientChannel& client, int writerIndex)
{
    String medium = client.options().medium;
    UniqueFile file(std::fopen(c.waitForCDFile.c_str(), "r"));
    if (!file) {
        client.sendNamedText("INFO", String("Please insert a ").append(medium).append("!"));
        return;
    }
    char line[1024];
    // A line longer than 1023 characters comes in pieces, each sent as an INFO line of its own.
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        // A last line without its line end is not part of the message.
        if (std::strchr(line, '\n') == nullptr && std::feof(file.get()))
            break;
        std::string text(line);
        replaceFirst(text, "\n", "");
        std::string minutes = std::to_string(c.waitForCD);
        // Only the first occurrence of each placeholder in a line is filled in.
        replaceFirst(text, "%d", minutes);
        replaceFirst(text, "$reservedMinutes", minutes);
        replaceFirst(text, "$writerNo", std::to_string(writerIndex + 1));
        replaceFirst(text, "$writerType", c.writers[writerIndex].displayName.str());
        if (std::strncmp(medium.c_str(), "DVD", 3) == 0)
            replaceFirst(text, "CD-R(W)", medium.str());
        client.sendNamedText("INFO", String(text));
    }
}

void waitForMedium(const EngineContext& engine, ClientChannel& client, bool cdOnly)
{
    WriterStatus& slot = engine.writers.own();
    int index = engine.writers.ownWriterIndex();
    // A loader brings its discs itself: opening the tray would only throw
    // the next blank away.
    if (engine.settings.active().ejectOnReservation && !MediumInspection::takesDiscsAway(index))
        MediumInspection(engine, client, client.options()).eject();
    slot.mediumInfo.reset();
    sendReservationMessage(engine.settings, client, index);
    JobOptions& options = client.options();
    if (options.burnOffline) {
        // The reply has to go out before stopSending(), after which the client gets nothing more.
        offlineJobs().wentOffline(client);
        client.replyOK("burning offline");
        client.stopSending();
    } else {
        client.sendNamedText("HINT", "writer reserved");
    }
    int tick = reservationTickSeconds();
    // With waitForCD at 10 and a minute of 60 seconds the deadline is 600 seconds away. It is
    // compared only after each wait, so the reservation can outlast it by about a tick.
    time_t deadline = ::time(nullptr) + static_cast<time_t>(reservationMinuteSeconds()) * engine.settings.waitForCD;
    slot.deadline = deadline;
    slot.connection = &client;
    slot.state = writerReserved;
    logWrite(logConnections, "writer reserved - waiting for CD");
    bool cancelled = false;
    bool timedOut = false;
    for (;;) {
        {
            // Built anew each round: the client may have changed what it
            // accepts (setAcceptEmptyCD, setAcceptKey, ...) since the last.
            MediumInspection inspection(engine, client, client.options());
            inspection.cdOnly = cdOnly;
            if (inspection.noDisc(false) == 0 && inspection.isMediumOK())
                break;
        }
        if (cancelled || timedOut)
            break;
        // Only the connection's own thread waits on its input, while the client is still being
        // sent to; all others sleep for the whole tick.
        bool online = client.sending() && client.input() != nullptr && currentThreadId() == client.ownerThread();
        if (!online) {
            ::sleep(static_cast<unsigned>(tick));
            // A worker's lines come through its slot ("W<n> ..." from the
            // connection's thread).
            cancelled = engine.control.filterCancel(client, false);
        } else {
            bool lineWaiting = client.input()->available(tick * 1000);
            cancelled = engine.control.filterCancel(client, lineWaiting);
        }
        timedOut = ::time(nullptr) > deadline;
    }
    if (cancelled || timedOut) {
        MediumInspection(engine, client, client.options()).load();
        throw Exception(cancelled ? "reservation cancelled" : "reservation timeout");
    }
    client.sendNamedText("HINT", "CD detected");
}

void releaseImageFile(const Config& c, int writerIndex)
{
    if (!c.removeSessions || c.imageOnTheFly)
        return;
    // Opening for writing cuts the file to length zero; it is closed again on return and stays in
    // place.
    UniqueFile file(std::fopen(c.writers[writerIndex].imageFile.c_str(), "w"));
}
