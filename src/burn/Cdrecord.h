#pragma once

#include <ctime>
#include <optional>

#include "base/Process.h"
#include "base/String.h"

struct MediumInfo;

// cdrecord (wodim) run as a child whose every line is parsed as it is read:
// the capacity of the medium, the track sizes, the write progress, the
// fixation, the SCSI command trace with its sense data and the tray state.
// The facts go into this object and into the writer's MediumInfo (when one
// is given; short commands run without). A few lines end the run by
// throwing: "can't read first writable address", "may not fit" and
// "restartWithoutMulti" (both at "Last chance to quit", the child stopped
// first), "Hardware error. Try again!" and "Trying to use high speed medium
// on low speed writer.".
//
// Both output streams are read as one, since wodim prints its messages on
// standard error. Its standard input is closed at the first read unless it
// carries the track data: wodim reads it only to wait for an answer to
// "Re-load disk and hit <CR>", which it prints without a line end; the end
// of input answers it, so the run cannot hang on the prompt.
class Cdrecord : public Process {
public:
    // What the trace says about one SCSI command, by opcode.
    struct CommandStatus {
        int senseKey = -1;  // -1: the command was never seen
        int senseCode = 0;
        int senseQualifier = 0;
        String errorText;   // the sense text in parentheses, at most 44 characters
        int okCount = 0;    // times it finished without sense data
    };

    static constexpr int errorTextLength = 44;
    // A further session needs 11250 blocks of lead-in and lead-out.
    static constexpr int newSessionBlocks = 11250;

    // The configured cdrecord for writer `writerIndex`, with "dev=" and
    // that writer's device as its first argument.
    Cdrecord(int writerIndex, MediumInfo* info);
    // Any program and device (tests, and the inquiry of a device that is
    // not in the writer table).
    Cdrecord(const String& program, const char* device, MediumInfo* info);

    const char* readLine(int timeoutSeconds) override;
    // Applies the rules to one line, as readLine does with every line read.
    void parseLine(const char* line);

    // The error text of the first failed command when one was recorded
    // (possibly empty); else "may not fit" when that was reported; else none.
    std::optional<String> firstErrorText() const;
    std::optional<String> lastErrorText() const;
    // Throws the first error text; else the program's own last error line;
    // else, for a run ended by a signal, "cdrecord was killed (signal N)";
    // else "unknown cdrecord error": how a failed run ends the operation.
    [[noreturn]] void throwFirstError();
    // Megabytes written so far and the sum of the track sizes.
    void writtenMB(int& done, int& total) const;

    // The TEST UNIT READY record and the tray, for the medium inspection.
    bool unitReady() const { return commandStatus[0].okCount > 0; }
    bool becomingReady() const { return commandStatus[0].senseCode == 4 && commandStatus[0].senseQualifier == 1; }
    bool mediumNotPresent() const { return commandStatus[0].senseCode == 0x3A; }
    bool trayClosed() const { return trayOpen == 0; }
    bool noMediumTrayOpen() const { return noMedium && trayOpen == 1; }

    // --- the facts, read by the burn operations --------------------------------
    MediumInfo* mediumInfo;
    CommandStatus commandStatus[256];
    int lastOpcode = -1;
    int firstFailedOpcode = -1;
    int lastFailedOpcode = -1;
    int senseKey = 0, senseCode = 0, senseQualifier = 0;  // of the last sense lines
    bool tocUnreadable = false;
    bool sessionOffsetUnreadable = false;
    bool fixating = false;
    // The last message of the program's own ("wodim: ..." without that
    // prefix) that is no warning, notice or statistic.
    String toolError;
    bool mayNotFit = false;
    bool noMedium = false;
    int trayOpen = -1;  // -1 unknown, 0 closed, 1 open
    enum LineKind { otherLine = 0, blockCounts = 1, trackProgress = 2 };
    int lineKind = otherLine;  // what the last line was
    int fifo = 0;              // last fifo percent
    int mbDone = 0;            // megabytes of the completed tracks
    int mbCurrentTrack = 0;    // megabytes written in the current track
    int mbTotal = 0;           // sum of the track sizes
    time_t writeStart;
    time_t estimatedEnd;
    bool overburn = false;     // set by the caller when overburning is allowed
    int fixationSeconds = 150;

private:
    bool inputClosed = false;
};
