#pragma once

#include <ctime>
#include <optional>

#include "base/String.h"

struct MediumInfo;

// What cdrecord's (wodim's) lines say, one line at a time: the capacity of
// the medium, the track sizes, the write progress, the fixation, the SCSI
// command trace with its sense data and the tray state. The facts go into
// this object and into the writer's MediumInfo when one is given (short
// commands run without). A plain object: whoever reads the tool feeds it.
//
// A few lines mean that the run cannot go on; the parser notes the first of
// them as `ending` and leaves it to the reader of the tool to stop the run.
class CdrecordLines {
public:
    // What the trace says about one SCSI command, by opcode.
    struct CommandStatus {
        int senseKey = -1;  // -1: the command was never seen
        int senseCode = 0;
        int senseQualifier = 0;
        String errorText;  // the sense text in parentheses, at most 44 characters
        int okCount = 0;   // times it finished without sense data
    };

    // The lines after which the run cannot go on.
    enum class Ending {
        none,
        firstWritableAddress,  // "Cannot read first writable address"
        mayNotFit,             // "Last chance to quit" after "may not fit" (not overburning)
        restartWithoutMulti,   // "Last chance to quit" with too little room for another session
        reloadPrompt,          // "Re-load disk and hit <CR>"
        highSpeedMedium,       // "Trying to use high speed medium on low speed writer."
    };
    // The text an ending is reported with: "can't read first writable
    // address", "may not fit", "restartWithoutMulti", "Hardware error. Try
    // again!" and "Trying to use high speed medium on low speed writer.".
    static const char* endingText(Ending ending);
    // Whether the run ends at once for that ending (it has started its
    // countdown and would write), rather than when the tool gives up.
    static bool endingStopsTool(Ending ending);

    // wodim prints it without a line end and waits for an answer.
    static constexpr const char* reloadPromptText = "Re-load disk and hit <CR>";
    static constexpr int errorTextLength = 44;
    // A further session needs 11250 blocks of lead-in and lead-out.
    static constexpr int newSessionBlocks = 11250;

    explicit CdrecordLines(MediumInfo* info = nullptr);

    // Applies the first rule that fits the line.
    void parseLine(const char* line);

    // The error text of the first failed command when one was recorded
    // (possibly empty); else "may not fit" when that was reported; else none.
    std::optional<String> firstErrorText() const;
    std::optional<String> lastErrorText() const;
    // How a failed run with `result` (Process::getResult) is reported: the
    // first error text; else the program's own last error line; else, for
    // a run ended by a signal, "cdrecord was killed (signal N)"; else
    // "unknown cdrecord error".
    String failureText(int result) const;
    // Megabytes written so far and the sum of the track sizes.
    void writtenMB(int& done, int& total) const;

    // The TEST UNIT READY record and the tray, for the medium inspection.
    bool unitReady() const { return commandStatus[0].okCount > 0; }
    bool becomingReady() const { return commandStatus[0].senseCode == 4 && commandStatus[0].senseQualifier == 1; }
    bool mediumNotPresent() const { return commandStatus[0].senseCode == 0x3A; }
    bool trayClosed() const { return trayOpen == 0; }
    bool noMediumTrayOpen() const { return noMedium && trayOpen == 1; }

    // --- the facts ---------------------------------------------------------------
    MediumInfo* mediumInfo;
    Ending ending = Ending::none;
    CommandStatus commandStatus[256];
    int lastOpcode = -1;
    int firstFailedOpcode = -1;
    int lastFailedOpcode = -1;
    int senseKey = 0, senseCode = 0, senseQualifier = 0;  // of the last sense lines
    bool tocUnreadable = false;
    bool sessionOffsetUnreadable = false;
    bool fixating = false;   // "Fixating..."
    bool fixated = false;    // "Fixating time:"
    bool countdown = false;  // "Last chance to quit": the write was about to begin
    // The last message of the program's own ("wodim: ..." without that
    // prefix) that is no warning, notice or statistic.
    String toolError;
    bool mayNotFit = false;
    bool noMedium = false;
    int trayOpen = -1;  // -1 unknown, 0 closed, 1 open
    enum LineKind { otherLine = 0, blockCounts = 1, trackProgress = 2, fixationStarts = 3, fixationEnds = 4 };
    int lineKind = otherLine;  // what the last line was
    int fifo = 0;              // last fifo percent
    int mbDone = 0;            // megabytes of the completed tracks
    int mbCurrentTrack = 0;    // megabytes written in the current track
    int mbTotal = 0;           // sum of the track sizes
    time_t writeStart;
    time_t estimatedEnd;
    bool overburn = false;  // set by the caller when overburning is allowed
    int fixationSeconds = 150;

    // --- -toc, -msinfo and -atip ---------------------------------------------------
    int tocTrackLines = 0;       // "track:" lines, the lead-out's included
    int lastTrackStart = -1;     // lba of the last numbered track
    int firstTrackControl = -1;  // control field of the first numbered track
    int burnFree = -1;           // 1: "Driver flags" name BURNFREE, 0: they do not, -1: no such line
    bool atipSeen = false;       // "ATIP info"
    // The first line that reads as two numbers "a,b": -msinfo's pair (wodim
    // may print a deprecation warning for a "b,t,l" device before it).
    bool sessionsRead = false;
    int lastSessionStart = 0, nextSessionStart = 0;
};
