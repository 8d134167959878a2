/*
 * Keeps one status slot per writer in a single table for the process, and finds slots by index or
 * by the thread that owns them. The holder changes its slot through startWriting and release,
 * while other threads read the atomic fields without a lock. The mutex handOver covers only the
 * moment a command line is left for the owner, so that a release or reset cannot fall in between.
 */
#include "burn/WriterStatus.h"

#include "base/Exception.h"
#include "base/Thread.h"
#include "scheduling/OfflineJobs.h"

void MediumInfo::reset()
{
    blank = -1;
    blocksTotal = 0;
    blocksCurrent = 0;
    blocksRemaining = 0;
    sectorSize = 2048;
    imageSectors = 0;
    closed = 0;
    erasable = 0;
    imageKBWritten = 0;
    dataTrack = 0;
    lastSessionStart = -1;
    nextSessionStart = -1;
    manufacturerIndex = -2;
    mediumType.set("CD-R");
    preparer.set("");
    speed = 1;
}

const char* writerStateWord(int state)
{
    // The words stand in the order of WriterState, so a new state needs its word at the same
    // place. State 4 gives "writing"; 8 is past the end and gives "".
    static const char* const words[] = {"free",    "reserved", "blanking",  "creating image",
                                        "writing", "fixating", "verifying", "reading"};
    if (state < 0 || state >= static_cast<int>(sizeof words / sizeof words[0]))
        return "";
    return words[state];
}

void WriterStatus::reset()
{
    std::lock_guard<std::mutex> guard(handOver);
    fifo = 100;
    connection = nullptr;
    owner = 0;
    state = writerFree;
    percentDone = 0;
    deadline = 0;
    burnFree = false;
    mediumInfo.reset();
    startTime = 0;
    clock.clear();
    pendingCommand.set("");
}

void WriterStatus::release()
{
    // Medium, percentage and start time stay readable after a release; reset() is what clears
    // them.
    std::lock_guard<std::mutex> guard(handOver);
    state = writerFree;
    connection = nullptr;
    owner = 0;
    clock.clear();
    pendingCommand.set("");
}

bool WriterStatus::handTo(const ClientChannel& holder, const String& line)
{
    std::lock_guard<std::mutex> guard(handOver);
    // The owner test refuses a slot held by nobody (0) or as a copy's reader (negative).
    if (connection != &holder || owner <= 0 || state == writerFree)
        return false;
    pendingCommand.set(line);
    return true;
}

void WriterStatus::startWriting()
{
    startTime = ::time(nullptr);
    fifo = 100;
    percentDone = 0;
    clock.clear();
    // Set after the fill level: bufferLow() counts a slot once it is writing, and a low value left
    // from an earlier step would look like a starving burn.
    state = writerWriting;
    // An offline job that has begun to write is not to be burned again
    // after a restart.
    offlineJobs().writing(connection.load(), index);
}

WriterStatusTable::WriterStatusTable()
{
    // startWriting() names the writer to the offline jobs by this number.
    for (int i = 0; i < slotCount; ++i)
        slots[i].index = i;
}

WriterStatus& WriterStatusTable::slot(int index)
{
    if (index < 0 || index >= slotCount)
        throw Exception("Internal error: no writer %d", index);
    return slots[index];
}

int WriterStatusTable::ownIndex() const
{
    int me = currentThreadId();
    for (int i = 0; i < slotCount; ++i)
        if (slots[i].owner == me)
            return i;
    return -1;
}

WriterStatus& WriterStatusTable::own() { return slots[ownWriterIndex()]; }

int WriterStatusTable::ownWriterIndex()
{
    int i = ownIndex();
    if (i < 0)
        throw Exception("Internal error: Has no writer");
    return i;
}

int WriterStatusTable::writerOfThread(int threadId) const
{
    for (int i = 0; i < slotCount; ++i)
        if (slots[i].owner == threadId && slots[i].state != writerFree)
            return i;
    return -1;
}

bool WriterStatusTable::bufferLow() const
{
    for (const WriterStatus& s : slots)
        if (s.state == writerWriting && s.fifo <= 99)
            return true;
    return false;
}

void WriterStatusTable::resetAll()
{
    for (WriterStatus& s : slots)
        s.reset();
}

WriterStatusTable& writerStatus()
{
    static WriterStatusTable table;
    return table;
}
