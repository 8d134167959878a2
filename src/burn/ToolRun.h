#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/Process.h"
#include "base/String.h"
#include "burn/BurnFailures.h"
#include "burn/EngineContext.h"

class ClientChannel;

// One run of a tool, the way every tool of the engine runs: the settings'
// program for the tool, made by the context's factory, its lines logged
// into the job's next child log and its command line into the server log,
// each line handed to whatever reads it, a silence that lasts too long
// ended by stopping the tool, and its result.
//
//   ToolRun run(engine, client, "dvd+rw-format");
//   run.arg(device);
//   run.start();
//   run.readLines(120, "run_DVDplusRW_format timeout", [&](const char* line) { ... });
//   int result = run.result();
class ToolRun {
public:
    using LineHandler = std::function<void(const char*)>;

    ToolRun(const EngineContext& engine, ClientChannel& client, const char* tool);
    // A Process the caller made and keeps, one that reads its own lines
    // (Cdrecord, Cdrdao): started the same way, but not by the context's
    // factory. Arguments given here follow its own.
    ToolRun(ClientChannel& client, Process& process);
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    void arg(const String& value) { command.args.push_back(value); }
    void args(const std::vector<String>& values);
    // The rest of what the start depends on (working directory, separate
    // error stream, environment, input, whether the command line is logged).
    ToolCommand& how() { return command; }

    // Sets the job's next child log and starts the tool.
    void start();
    // The started tool.
    ToolProcess& tool() const { return *child; }

    // While the lines are read: the lines of `other` (the tool that writes
    // this one's input, its error stream) are read beside them, each to
    // `handle`, as long as `watched()` holds and `other` has more to say,
    // so that `other` never stalls on a full pipe.
    void readBeside(ToolProcess& other, LineHandler handle, std::function<bool()> watched);
    // Told what was read of a line the tool did not finish within a second
    // of its first bytes (a prompt waiting for an answer); may end the read
    // by throwing.
    void onUnfinishedLine(std::function<void(const String&)> check) { unfinished = std::move(check); }

    // Hands each line to `handle` until the tool ends its output. A silence
    // of `silenceSeconds` (0: no limit) stops the tool and throws
    // ToolTimeout with `timeoutText`.
    void readLines(int silenceSeconds, const char* timeoutText, const LineHandler& handle);
    // Every line, however long the tool is silent.
    void readLines(const LineHandler& handle);
    // The same with a silence the caller judges: between two lines at most
    // `waitSeconds()` pass (asked before each wait; 0: no limit), then
    // `quiet()` (when given) says whether to wait again. When it does not,
    // the tool is stopped and the answer is false; true: the output ended.
    bool readUntilQuiet(const std::function<int()>& waitSeconds, const std::function<bool()>& quiet,
                        const LineHandler& handle);
    // Starts the tool, reads every line and waits for its end: a short
    // inquiry whose Process parses its lines. The result.
    int runToEnd();

    // Waits for the end: the tool's result (ToolProcess::wait).
    int result() { return child->wait(); }

private:
    void readBesideLine();

    ClientChannel& client;
    ToolFactory* factory = nullptr;
    Process* own = nullptr;  // the second form's
    ToolCommand command;
    std::unique_ptr<ToolProcess> child;
    ToolProcess* beside = nullptr;
    LineHandler besideHandle;
    std::function<bool()> besideWatched;
    std::function<void(const String&)> unfinished;
};
