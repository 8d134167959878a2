#pragma once

#include <sys/types.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/String.h"

class BurnControl;
class Config;
class WriterQueues;
class WriterStatusTable;

// One start of an external tool, as the engine asks for it.
struct ToolCommand {
    // The name the settings know the tool by ("cdrecord", "growisofs", ...).
    // A factory that does not run the real tools chooses by it.
    String tool;
    // The program to execute (the settings' path of the tool).
    String program;
    // The arguments after the program.
    std::vector<String> args;
    // Empty: the server's own working directory.
    String workingDirectory;
    // Set (or replaced) in this child's environment only.
    std::vector<std::pair<String, String>> environment;
    // The lines read are then the tool's error stream alone; its standard
    // output is left for raw data (takeOutput).
    bool separateStderr = false;
    // The run log the tool's lines go to (see Process::setLogFile); empty:
    // the server log.
    String logFile;
    // Logs the program and its arguments before the start (level 4).
    bool logArgs = true;
    // -1, or a descriptor the child reads as its standard input (another
    // tool's output); the started tool owns it from then on.
    int stdinFd = -1;
};

// A started tool as the engine sees it. Destroying one whose result was not
// collected kills the tool (and whatever it started) and reaps it.
class ToolProcess {
public:
    virtual ~ToolProcess() = default;

    // The next output line, nullptr at the end of the output. With
    // timeoutSeconds above 0, a silence that long returns nullptr with
    // timedOut set; the tool then still runs.
    virtual const char* readLine(int timeoutSeconds, bool& timedOut) = 0;
    // Asks the tool to end (SIGTERM to its group), kills what is left after
    // a grace time and collects the result. Nothing when it is collected.
    virtual void stop() = 0;
    // Waits for the end. The result: 0-255 the exit status, 128 the program
    // could not be executed, 129 the working directory could not be entered,
    // 1000 + n killed by signal n (the codes of Process::getResult).
    virtual int wait() = 0;
    // The same, waiting at most `milliseconds`; -1 while it still runs.
    virtual int waitWithin(int milliseconds) = 0;

    virtual pid_t pid() const = 0;
    // The read end of the tool's standard output for the next tool's
    // standard input (ToolCommand::stdinFd); the caller owns it.
    virtual int takeOutput() = 0;
    // For a loop that watches two tools at once: a descriptor that becomes
    // readable when a line may be ready, and whether one is ready already.
    virtual int lineDescriptor() const = 0;
    virtual bool hasBufferedLine() const = 0;
    // Asks a tool that may run under another identity to end, without
    // waiting (Process::cancel); a tool that cannot run so is stopped.
    virtual void cancel() { stop(); }
    // What was read of a line the tool has not finished (a prompt).
    virtual String pendingText() const { return String(); }
};

// How the engine starts tools. The server's runs the programs; a test's
// can play back what the real tools once printed.
class ToolFactory {
public:
    virtual ~ToolFactory() = default;
    // Starts the command; throws an Exception when no child could be made
    // (a program that cannot be executed is a started tool whose result is
    // 128).
    virtual std::unique_ptr<ToolProcess> start(ToolCommand command) = 0;
};

// Runs the programs as children (base/Process).
class ProcessToolFactory : public ToolFactory {
public:
    std::unique_ptr<ToolProcess> start(ToolCommand command) override;
};

// How long a tool may print nothing before the engine stops it, in seconds.
struct ToolSilence {
    int cdrecord = 3600;  // writing (the fixation has a limit of its own)
    int mkisofs = 120;
};

// What the engine works with, handed to its entry points by the command
// that calls them: nothing in the engine reaches past it for a setting, a
// writer's status, the queues or a tool.
struct EngineContext {
    // The settings, as they are for the whole of the job.
    const Config& settings;
    // The status slots of the writers.
    WriterStatusTable& writers;
    // The queues the job waits in; kept alive for the job across a reload.
    std::shared_ptr<WriterQueues> queues;
    ToolFactory& tools;
    // Cancels and lines from the client for the writers of a job.
    BurnControl& control;
    ToolSilence silence{};

    // The settings' path of a tool (Config::getToolPath).
    String toolPath(const char* tool) const;
};

// The server's context: the installed configuration, the writer status
// table, the current writer queues, the factory that runs the programs and
// the server's BurnControl.
EngineContext serverEngineContext();
