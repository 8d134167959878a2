#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/LineReader.h"
#include "base/String.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"

class Process;

// Told of every tool that runs (the start-up keeps a record of the tools
// that work on a writer, so that a restarted server knows what an earlier
// one left running). Called on the thread that owns the Process.
class ProcessObserver {
public:
    virtual ~ProcessObserver() = default;
    // The program runs (it was executed).
    virtual void started(const Process& p) = 0;
    // Its result is collected; the pid is no longer its own.
    virtual void ended(const Process& p) = 0;
};

// One external program run as a child process. The object owns the argument
// list, the parent's ends of the child's pipes, the line reader over its
// output and the file its lines are logged to. Every descriptor is created
// close-on-exec, and the child keeps nothing open but its standard streams,
// so no descriptor leaks into a child or outlives its Process. A child whose
// result was never collected is killed and reaped when the Process goes.
//
// Every child leads a process group of its own, and stopping or killing it
// reaches the whole group, so a helper the tool started cannot keep its
// output open after it. Children are forked on a thread that lives as long
// as the server and ask to be killed when the server ends (ForkThread.h): a
// killed server leaves no tool behind that would go on writing to a drive.
//
// Result codes of getResult(): 0-255 the exit status (128: the program could
// not be executed, 129: the working directory could not be entered), 256
// waiting failed, 257 the child was stopped, 1000 + n killed by signal n.
class Process {
public:
    static constexpr int maxEntries = 255;  // the program and 254 arguments
    static constexpr int argBufferSize = 1024;

    enum Result {
        execFailed = 128,
        chdirFailed = 129,
        waitFailed = 256,
        stopped = 257,
        signalBase = 1000,
    };

    explicit Process(const String& programPath);
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Appends one argument formatted into 1024 bytes (longer text is cut to
    // 1023 characters). Throws "Process::addArg: to many args" when the list
    // is full.
    void addArg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Appends one value unchanged (never read as a format).
    void addArg(const String& value);

    // Sets NAME=value in the child's environment (the server's own stays as
    // it is); a second call for the same name replaces the value.
    void setEnvironment(const String& name, const String& value);

    // The child reads its standard input from this descriptor (as a rule the
    // output of another Process, handed over with takeStdoutFd()). The Process
    // takes it over and closes it in the parent once the child is started.
    void setStdin(int fd);

    // Forks and executes the program; see Process.cpp. With separateStderr the
    // lines of readLine are the child's error stream and its standard output
    // is left for raw data.
    void start(const char* workingDirectory, bool separateStderr);

    // The next output line or nullptr at the end; logs it (see setLogFile).
    // A timeout above 0 bounds each wait (Exception "timeout").
    virtual const char* readLine(int timeoutSeconds);
    // The same, with a time-out told by timedOut (and nullptr) instead of
    // the Exception.
    const char* readLineWithin(int timeoutSeconds, bool& timedOut);

    int getResult();
    // The result once the child has ended, waiting at most `milliseconds`;
    // -1 while it still runs.
    int resultWithin(int milliseconds);
    // Unless the result is already collected: SIGTERM to the child's group,
    // at most stopGraceMilliseconds for the child to end, then SIGKILL to
    // whatever of the group is left, and collect. Bounded whatever the
    // child does with SIGTERM.
    void stop();
    static int stopGraceMilliseconds;

    // While one lives, every Process this thread starts must be done within
    // `seconds`: readLine and getResult wait no longer than that, then kill
    // the child's group and throw "\"PROGRAM ARGS\" did not finish within N
    // seconds". For runs that nobody would ever stop by hand (the reload's).
    class RunLimit {
    public:
        explicit RunLimit(int seconds);
        ~RunLimit();
        RunLimit(const RunLimit&) = delete;
        RunLimit& operator=(const RunLimit&) = delete;

    private:
        int before;
    };

    // Process-wide, installed once at start-up before any tool runs.
    static void setObserver(ProcessObserver* o);
    // SIGKILL to the group of every child not yet collected: the server
    // ends, and what the tools started goes with them (the kernel's death
    // signal reaches only the tools themselves).
    static void killEveryTool();
    // SIGTERM for a child that may run under another identity; when the
    // signal cannot be sent, the marker file "/tmp/TAVcancel-<pid>" asks the
    // child to stop by itself.
    void cancel();
    // start(none, false), read every line, return the result.
    int run();

    // nullptr: log child lines to the server log. A path: with a log level
    // above 9, log them into that file (parents created with mode 0700);
    // otherwise, or when it cannot be opened, into the server log.
    void setLogFile(const char* path);
    void logArgs() const;

    int stdoutFd() const { return stdoutPipe.read.get(); }
    int stderrFd() const { return stderrPipe.read.get(); }
    // Hands the read end of the child's standard output to the caller (for
    // setStdin of the next Process); this Process no longer closes it.
    int takeStdoutFd();
    bool hasBufferedLine() const;
    // What the reader holds of a line not finished yet (a prompt without a
    // line end).
    String pendingText() const;

    // Raw, non-blocking access for the audio decoders: the number of bytes
    // moved, 0 at the end of the child's output, -1 when nothing can be moved
    // now (or the child's input is gone).
    int readStdout(char* buffer, int size);
    int writeStdin(const char* buffer, int size);
    // Blocks until the child's output is readable or its input writable.
    // Anything on a separate error stream that nobody reads is drained here,
    // so a talkative child cannot stall on a full pipe.
    void waitForIO();
    // The same for a chain of children: writes go to `input`, output comes
    // from `output` (the same Process when there is one child). Without
    // offerInput only the output is waited for (there is nothing to write).
    // Returns which side is ready: outputReady, inputReady or both.
    enum Ready { outputReady = 1, inputReady = 2 };
    static int waitForIO(Process& input, Process& output, bool offerInput = true);
    void closeStdin();
    // Asks for larger pipe buffers on the child's input and output (0: leave
    // as is), so that a fast child and the parent wake each other less often.
    void growPipes(int inputBytes, int outputBytes);
    // The capacity of the pipe to the child's input and of the one from its
    // output (0 when that end is closed).
    int inputPipeSize() const;
    int outputPipeSize() const;
    // Bytes written to the child's input that it has not read yet; -1 when
    // the parent's end is closed.
    int inputPending() const;
    // Reads away whatever waits on a separate error stream nobody reads,
    // without blocking (for a parent that waits without waitForIO).
    void drainErrorOutput();
    // Closes every pipe end the parent holds (and the reader): a child that
    // would still write finds nobody listening instead of blocking for ever.
    void closePipes();

    // After start(): 0 when the program is running, else execFailed or
    // chdirFailed (the child has ended; getResult() gives the same code).
    int startFailure() const { return startFailed; }

    pid_t getPid() const { return pid; }
    const char* getProgram() const { return args[0].get(); }
    int getArgCount() const { return argCount; }
    const char* getArg(int i) const { return args[i].get(); }
    // argv for exec: entries 0..argCount-1, then a null pointer.
    char* const* argv() const { return argvTable; }

protected:
    LineReader* getReader() const { return reader.get(); }

private:
    enum class LogTarget { none, serverLog, file };

    void appendArg(const char* text);
    void logLine(const char* line);
    static constexpr int errorPiece = 4096;
    // Reads one piece of the separate error stream; the bytes read.
    int drainStderr();
    static int resultOf(int waitStatus);
    // Waits for the child without a bound (after SIGKILL) and collects it.
    int reap();
    // The result just stored, told to the observer.
    int collected();
    void signalGroup(int signo);
    // Whether the child ended within the time, leaving it uncollected.
    bool endsWithin(int milliseconds);
    // The run limit is over: kill, collect and throw.
    [[noreturn]] void overrun();

    using Clock = std::chrono::steady_clock;
    static ProcessObserver* observer;
    static thread_local int threadRunLimit;
    Clock::time_point deadline{};
    int limitSeconds = 0;
    bool announced = false;

    std::unique_ptr<char[]> args[maxEntries + 1];
    char* argvTable[maxEntries + 1] = {};
    int argCount = 0;
    pid_t pid = -1;
    int result = -1;
    int startFailed = 0;
    PipePair stdinPipe;
    PipePair stdoutPipe;
    PipePair stderrPipe;
    UniqueFd suppliedStdin;
    std::vector<String> environmentChanges;  // NAME=value
    bool stdoutNonBlocking = false;
    bool stdinNonBlocking = false;
    std::unique_ptr<LineReader> reader;
    LogTarget logTarget = LogTarget::none;
    UniqueFile logFile;
};
