#pragma once

#include <functional>
#include <vector>

#include "base/String.h"
#include "burn/CdrecordLines.h"
#include "burn/ToolRun.h"

class ClientChannel;
struct EngineContext;
struct MediumInfo;

// cdrecord (wodim) run the way every tool runs (ToolRun, through the
// context's factory), each line it prints fed to its CdrecordLines before
// the caller sees it. Both output streams are read as one, since wodim
// prints its messages on standard error.
//
// Its standard input is at its end unless it carries the track data: wodim
// reads it only to wait for an answer to "Re-load disk and hit <CR>", which
// it prints without a line end, and the end of input answers it. A line
// after which the run cannot go on (CdrecordLines::Ending) ends the read
// with that failure, the tool stopped first when it was about to write
// ("may not fit", RestartWithoutMulti); so does the prompt found unfinished
// when a read waits for the rest of its line.
class CdrecordRun {
public:
    using LineHandler = ToolRun::LineHandler;

    // The settings' cdrecord for `writer`, with "dev=" and that writer's
    // device as its first argument; the facts of its lines go into `info`
    // too when one is given.
    CdrecordRun(const EngineContext& engine, ClientChannel& client, int writer, MediumInfo* info);

    void arg(const String& value) { run.arg(value); }
    void args(const std::vector<String>& values) { run.args(values); }
    ToolCommand& how() { return run.how(); }
    void start();
    ToolProcess& tool() const { return run.tool(); }
    void readBeside(ToolProcess& other, LineHandler handle, std::function<bool()> watched)
    {
        run.readBeside(other, std::move(handle), std::move(watched));
    }

    void readLines(const LineHandler& handle);
    bool readUntilQuiet(const std::function<int()>& waitSeconds, const std::function<bool()>& quiet,
                        const LineHandler& handle);
    int result() { return run.result(); }
    // Throws what the lines say about a run that failed (CdrecordLines::failureText).
    [[noreturn]] void throwFailure();

    // What the lines read so far say.
    CdrecordLines lines;

private:
    LineHandler parsing(const LineHandler& handle);

    ToolRun run;
};
