/*
 * Connects the engine's tool and context interfaces to real child processes and the server's
 * shared objects. Starting a command configures a Process and launches it within the constructor;
 * later calls go straight to that Process. The server context is put together anew on each call,
 * while the tool factory and the burn control are function statics made on first use.
 */
#include "burn/EngineContext.h"

#include "base/Process.h"
#include "burn/BurnControl.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "scheduling/WriterQueues.h"

namespace {

// A tool run as a child process.
class ProcessTool : public ToolProcess {
public:
    explicit ProcessTool(const ToolCommand& command) : process(command.program), separate(command.separateStderr)
    {
        for (const String& arg : command.args)
            process.addArg(arg);
        for (const auto& [name, value] : command.environment)
            process.setEnvironment(name, value);
        if (command.stdinFd >= 0)
            process.setStdin(command.stdinFd);
        if (!command.logFile.isEmpty())
            process.setLogFile(command.logFile.c_str());
        if (command.logArgs)
            process.logArgs();
        const char* dir = command.workingDirectory.isEmpty() ? nullptr : command.workingDirectory.c_str();
        process.start(dir, command.separateStderr);
    }

    const char* readLine(int timeoutSeconds, bool& timedOut) override
    {
        return process.readLineWithin(timeoutSeconds, timedOut);
    }
    void stop() override { process.stop(); }
    int wait() override { return process.getResult(); }
    int waitWithin(int milliseconds) override { return process.resultWithin(milliseconds); }
    pid_t pid() const override { return process.getPid(); }
    int takeOutput() override { return process.takeStdoutFd(); }
    // Must name the stream the lines are read from: stderr when it is separate, since stdout then
    // carries raw data.
    int lineDescriptor() const override { return separate ? process.stderrFd() : process.stdoutFd(); }
    bool hasBufferedLine() const override { return process.hasBufferedLine(); }
    void cancel() override { process.cancel(); }
    String pendingText() const override { return process.pendingText(); }

private:
    Process process;
    bool separate;
};

}  // namespace

std::unique_ptr<ToolProcess> ProcessToolFactory::start(ToolCommand command)
{
    // Only command.program picks the executable; command.tool is not consulted here.
    return std::make_unique<ProcessTool>(command);
}

String EngineContext::toolPath(const char* tool) const { return settings.getToolPath(tool); }

EngineContext serverEngineContext()
{
    // Static because the returned context keeps a reference to it.
    static ProcessToolFactory programs;
    return EngineContext{config(), writerStatus(), writerQueues(), programs, burnControl()};
}

BurnControl& burnControl()
{
    // Passes the function itself, not its result: serverEngineContext() calls burnControl(), so
    // calling it here would re-enter this unfinished initialization.
    static BurnControl control(writerStatus(), serverEngineContext);
    return control;
}
