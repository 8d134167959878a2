#pragma once

#include "base/Process.h"
#include "base/String.h"
#include "burn/CdrecordLines.h"

struct EngineContext;
struct MediumInfo;

// cdrecord (wodim) run as a child, every line it prints fed to its
// CdrecordLines as it is read. A line after which the run cannot go on
// (CdrecordLines::Ending) ends the read with an Exception of the ending's
// text, the child stopped first when it was about to write ("may not fit"
// and "restartWithoutMulti", at "Last chance to quit").
//
// Both output streams are read as one, since wodim prints its messages on
// standard error. Its standard input is closed at the first read unless it
// carries the track data: wodim reads it only to wait for an answer to
// "Re-load disk and hit <CR>", which it prints without a line end; the end
// of input answers it, so the run cannot hang on the prompt.
class Cdrecord : public Process {
public:
    // The configured cdrecord for writer `writerIndex`, with "dev=" and
    // that writer's device as its first argument.
    Cdrecord(const EngineContext& engine, int writerIndex, MediumInfo* info);
    // Any program and device (tests, and the inquiry of a device that is
    // not in the writer table).
    Cdrecord(const String& program, const char* device, MediumInfo* info);

    const char* readLine(int timeoutSeconds) override;

    // Throws lines.failureText(): how a failed run ends the operation.
    [[noreturn]] void throwFirstError();

    // What the lines read so far say.
    CdrecordLines lines;

private:
    bool inputClosed = false;
};
