/*
 * Runs an external tool and passes its output, line by line, to a handler. The tool is started
 * either by the engine's factory or from a Process the caller made, which StartedProcess wraps so
 * that both are read the same way. start() must come before any reading, since it creates the
 * child the reading methods use. All of these go through readUntilQuiet(), which can also serve a
 * second tool registered with readBeside() and stops the tool after too long a silence.
 */
#include "burn/ToolRun.h"

#include <poll.h>

#include <cerrno>

#include "base/Exception.h"
#include "config/ToolPath.h"

namespace {

// A Process made and started by the caller, as the engine sees a tool.
class StartedProcess : public ToolProcess {
public:
    // Keeps a plain pointer: the Process stays the caller's and must outlive this object.
    StartedProcess(Process& p, bool separateStderr) : process(&p), separate(separateStderr) {}

    const char* readLine(int timeoutSeconds, bool& timedOut) override
    {
        return process->readLineWithin(timeoutSeconds, timedOut);
    }
    void stop() override { process->stop(); }
    int wait() override { return process->getResult(); }
    int waitWithin(int milliseconds) override { return process->resultWithin(milliseconds); }
    pid_t pid() const override { return process->getPid(); }
    int takeOutput() override { return process->takeStdoutFd(); }
    // With stderr separate, the lines are polled for there, and stdout is left to whoever calls
    // takeOutput().
    int lineDescriptor() const override { return separate ? process->stderrFd() : process->stdoutFd(); }
    bool hasBufferedLine() const override { return process->hasBufferedLine(); }
    void cancel() override { process->cancel(); }
    String pendingText() const override { return process->pendingText(); }

private:
    Process* process;
    bool separate;
};

}  // namespace

ToolRun::ToolRun(const EngineContext& engine, ClientChannel& c, const char* tool) : client(c), factory(&engine.tools)
{
    command.tool = tool;
    command.program = engine.toolPath(tool);
}

ToolRun::ToolRun(ClientChannel& c, Process& process) : client(c), own(&process) { command.program = own->getProgram(); }

ToolRun::~ToolRun() = default;

void ToolRun::args(const std::vector<String>& values)
{
    for (const String& value : values)
        command.args.push_back(value);
}

void ToolRun::start()
{
    command.logFile = nextChildLogPath(client);
    if (factory != nullptr) {
        child = factory->start(command);
        return;
    }
    // Everything collected in the command has to be on the Process before its start(), which
    // launches the tool with it.
    for (const String& value : command.args)
        own->addArg(value);
    own->setLogFile(command.logFile.c_str());
    if (command.logArgs)
        own->logArgs();
    if (command.stdinFd >= 0)
        own->setStdin(command.stdinFd);
    const char* dir = command.workingDirectory.isEmpty() ? nullptr : command.workingDirectory.c_str();
    own->start(dir, command.separateStderr);
    child = std::make_unique<StartedProcess>(*own, command.separateStderr);
}

void ToolRun::readBeside(ToolProcess& other, LineHandler handle, std::function<bool()> watched)
{
    beside = &other;
    besideHandle = std::move(handle);
    besideWatched = std::move(watched);
}

void ToolRun::readBesideLine()
{
    bool timedOut = false;
    const char* text = nullptr;
    try {
        text = beside->readLine(1, timedOut);
    } catch (const Exception&) {
        // A failure to read the second tool counts as its end, so that it does not break off the
        // reading of the main one.
        text = nullptr;
    }
    if (timedOut)
        return;
    if (text == nullptr)
        beside = nullptr;  // it has said all it will
    else
        besideHandle(text);
}

void ToolRun::readLines(int silenceSeconds, const char* timeoutText, const LineHandler& handle)
{
    // False comes back only after the silence limit, when the tool has already been stopped. A
    // limit of 0 waits without end.
    if (!readUntilQuiet([silenceSeconds] { return silenceSeconds; }, nullptr, handle))
        throw ToolTimeout(timeoutText);
}

int ToolRun::runToEnd()
{
    start();
    readLines([](const char*) {});
    return result();
}

void ToolRun::readLines(const LineHandler& handle)
{
    readUntilQuiet([] { return 0; }, nullptr, handle);
}

// Returns true when the tool's output has ended, false when it was silent too long and was
// stopped. Both waitSeconds and besideWatched are asked anew each round, so the limit and the
// watching can change while the tool runs.
bool ToolRun::readUntilQuiet(const std::function<int()>& waitSeconds, const std::function<bool()>& quiet,
                             const LineHandler& handle)
{
    ToolProcess& run = *child;
    for (;;) {
        int wait = waitSeconds();
        bool watchBeside = beside != nullptr && (!besideWatched || besideWatched());
        bool timedOut = false;
        if (wait <= 0 && !watchBeside) {
            // Nothing to watch but the tool, and no limit.
            const char* line = run.readLine(0, timedOut);
            if (line == nullptr)
                return true;
            handle(line);
            continue;
        }
        // A line already buffered has left the descriptor, so poll would not report it and could
        // wait in vain.
        bool lineReady = run.hasBufferedLine() || run.lineDescriptor() < 0;
        bool besideReady = false;
        if (!lineReady) {
            struct pollfd fds[2] = {{run.lineDescriptor(), POLLIN, 0},
                                    {watchBeside ? beside->lineDescriptor() : -1, POLLIN, 0}};
            // If the second tool has a buffered line, poll is skipped and both revents keep their
            // 0, so only that tool is read in this round. Otherwise a wait of 20 becomes 20000 ms,
            // no limit becomes -1, and poll ignores an entry whose descriptor is -1.
            int n = watchBeside && beside->hasBufferedLine() ? 1 : ::poll(fds, 2, wait > 0 ? wait * 1000 : -1);
            if (n < 0 && errno == EINTR)
                continue;
            // Silence of both tools: output from the second one also starts the wait afresh. If
            // quiet() returns true the tool gets another full wait.
            if (n == 0) {
                if (quiet && quiet())
                    continue;
                run.stop();
                return false;
            }
            // Any event counts, a hang-up too: readLine() then reports the end with a null line.
            // It also takes over when poll itself fails.
            lineReady = n < 0 || fds[0].revents != 0;
            besideReady = watchBeside && (beside->hasBufferedLine() || fds[1].revents != 0);
        }
        if (besideReady)
            readBesideLine();
        if (!lineReady)
            continue;
        // The long wait was the poll's: a line that is not complete within
        // a second is waited for in the next round.
        const char* line = run.readLine(1, timedOut);
        if (timedOut) {
            // Lets the caller see text the tool has printed without ending the line, such as a
            // prompt.
            if (unfinished)
                unfinished(run.pendingText());
            continue;
        }
        if (line == nullptr)
            return true;
        handle(line);
    }
}
