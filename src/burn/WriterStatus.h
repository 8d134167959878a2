#pragma once

#include <atomic>
#include <ctime>
#include <mutex>

#include "base/String.h"
#include "burn/Estimate.h"
#include "burn/PublishedText.h"
#include "config/WriterRecord.h"

class ClientChannel;

// What is known about the medium in a writer: filled by the cdrecord and
// cdrdao parsers, the medium inspection, the DVD tools and the image
// creation. Only the thread that holds the writer writes it; the status page
// and the command filter read it at any time, so every number is a single
// atomic word and every text a PublishedText.
struct MediumInfo {
    std::atomic<int> blank{-1};              // 1 no track in the TOC, 0 tracks, -1 unknown
    std::atomic<int> blocksTotal{0};         // "Blocks total"
    std::atomic<int> blocksCurrent{0};       // free before this write ("Blocks current")
    std::atomic<int> blocksRemaining{0};     // free after this write ("Blocks remaining")
    std::atomic<int> sectorSize{2048};       // "Current Secsize"
    std::atomic<int> imageSectors{0};        // size of the image to write, 2048-byte sectors
    std::atomic<int> closed{0};              // 1 single session (the disc is closed), 0 multi
    std::atomic<int> erasable{0};            // 1 rewritable ("Is erasable")
    std::atomic<int> imageKBWritten{0};      // what mkisofs reported as written
    std::atomic<int> dataTrack{0};           // cdrdao reported track 1 as data
    std::atomic<int> lastSessionStart{-1};   // start of the last session (-msinfo, -toc)
    std::atomic<int> nextSessionStart{-1};   // next writable address (-msinfo)
    std::atomic<int> manufacturerIndex{-2};  // "Manuf. index" of the ATIP
    PublishedText mediumType{"CD-R"};        // shown on the status page
    PublishedText preparer;                  // preparer text of the ISO header on the disc
    std::atomic<int> speed{1};               // write speed cdrecord reported

    // Back to the values of an unknown medium.
    void reset();
};

// The states of a writer, as the status page and the reports name them.
enum WriterState {
    writerFree = 0,
    writerReserved = 1,
    writerBlanking = 2,
    writerCreatingImage = 3,
    writerWriting = 4,
    writerFixating = 5,
    writerVerifying = 6,
    writerReading = 7,
};

// "free", "reserved", "blanking", ... ; "" for a value outside the states.
const char* writerStateWord(int state);

// The status of one writer. The thread that holds the writer (its owner)
// writes the slot; any thread reads it without a lock.
struct WriterStatus {
    std::atomic<int> fifo{100};                       // buffer fill in percent; 100 while idle
    std::atomic<ClientChannel*> connection{nullptr};  // the connection that holds the writer
    std::atomic<int> owner{0};                        // thread id of the holder; negative: held as a copy's reader
    std::atomic<int> state{writerFree};
    std::atomic<int> percentDone{0};    // progress of the current step, 0-100
    std::atomic<time_t> deadline{0};    // while reserved: when the reservation ends
    std::atomic<bool> burnFree{false};  // the drive reports the BURNFREE driver flag
    MediumInfo mediumInfo;
    std::atomic<time_t> startTime{0};  // when the current burn operation started
    StepClock clock;                   // the pace of the current step, for the time left
    // One command line for the owner thread, written by the connection's
    // thread (handTo) and taken (read and emptied) by the owner; empty when
    // none.
    PublishedText pendingCommand;

    // A free slot with an unknown medium.
    void reset();
    // The holder is done with the writer: free, held by nobody, and a line
    // handed to it that it never took is dropped with it.
    void release();
    // Leaves `line` for the holder when the writer is held for a job of
    // `holder` (not as a copy's reading drive); false, and nothing left,
    // otherwise. Checked and left in one step against release(), so that a
    // line never outlives the job it was meant for.
    bool handTo(const ClientChannel& holder, const String& line);
    // A write begins now: state writing, no progress yet, a full buffer.
    void startWriting();

    // Its place in the table (set by the table).
    int index = 0;

private:
    std::mutex handOver;  // handTo against release and reset
};

// The table of the writers' status slots, indexed like the writer records.
class WriterStatusTable {
public:
    static constexpr int slotCount = maxWriters;

    WriterStatusTable();

    WriterStatus& slot(int index);
    // The index of the slot the calling thread owns; -1 when it owns none.
    int ownIndex() const;
    // The calling thread's slot; throws "Internal error: Has no writer".
    WriterStatus& own();
    int ownWriterIndex();  // the same, its index

    // The writer that the given thread holds and is working with (a slot it
    // owns whose state is not free), or -1; the writer prefix of status
    // lines comes from this.
    int writerOfThread(int threadId) const;
    // True while some writer is writing and its buffer is not full: file
    // work in the spool directory then waits, so as not to starve the burn.
    bool bufferLow() const;
    // Every slot free again (the writer table was rebuilt).
    void resetAll();

private:
    WriterStatus slots[slotCount];
};

// The one table of the process. The slots stay where they are for the life
// of the process (readers hold no lock), a reload only resets them.
WriterStatusTable& writerStatus();
