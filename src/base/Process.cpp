#include "base/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/ForkThread.h"
#include "base/Log.h"

namespace {

// Creates the missing parent directories of path (mode 0700).
void makeParentDirectories(const char* path)
{
    // Only what stands before the last slash is created: "logs/childs/" makes "logs/childs", while
    // "/x" and "x" need nothing.
    String p(path);
    int slash = p.lastIndexOf("/");
    if (slash > 0)
        makePrivateDirectories(p.substring(0, slash));
}

// --- helpers of the child side: async-signal-safe only ----------------------

void traceStep(int fd, char step)
{
    if (fd < 0)
        return;
    char text[2] = {step, '\n'};
    ssize_t ignored = ::write(fd, text, 2);
    (void)ignored;
}

// Appends the decimal digits of value to dest (which has room).
void appendDecimal(char* dest, long value)
{
    // The digits come out last first, so 120 is stored as 0, 2, 1 and copied backwards. The loop
    // runs at least once, so 0 gives "0". The value must not be negative.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (*dest)
        dest++;
    while (n > 0)
        *dest++ = digits[--n];
    *dest = '\0';
}

// Keeps a descriptor the child still needs away from 0, 1 and 2, so that
// placing the standard streams cannot overwrite it.
int liftAboveStandardStreams(int fd)
{
    if (fd >= 0 && fd < 3)
        return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return fd;
}

void placeOnto(int fd, int target)
{
    // dup2 clears close-on-exec on the copy.
    ::dup2(fd, target);
}

// Marks every descriptor from 3 on close-on-exec, so the program inherits
// only its standard streams whatever the rest of the server left open.
void closeOthersOnExec()
{
#if defined(__linux__) && defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    // Marking instead of closing keeps the trace and status descriptors usable up to the exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // The cap bounds the loop where the limit is huge or sysconf reports none.
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; fd++)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void resetSignals()
{
    // The signal mask passes through fork and exec, so a signal blocked in the starting thread
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec; the program gets the
    // defaults (a decoder must die of SIGPIPE and SIGTERM as usual).
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP)
            ::signal(s, SIG_DFL);
}

// The children not yet collected, so that the server's end can take their
// groups along. Never destroyed: the end may come at any time.
std::mutex liveLock;
std::set<pid_t>& liveChildren()
{
    static auto* live = new std::set<pid_t>;
    return *live;
}

// What the child does between fork and exec, all prepared by the parent.
struct ChildPlan {
    pid_t server;
    bool tracing;
    char* tracePath;
    int in, out, err, status;
    const char* dir;
    char* const* argv;
    char* const* envp;  // nullptr: the server's own environment
};

void reportAndExit(int status, unsigned char code)
{
    ssize_t w = ::write(status, &code, 1);
    (void)w;
    ::_exit(code);
}

void runChild(void* arg)
{
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    int trace = -1;
    if (plan.tracing) {
        appendDecimal(plan.tracePath, static_cast<long>(::getpid()));
        trace = ::open(plan.tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    traceStep(trace, '1');
    // A group of its own, so that stopping the tool reaches whatever it
    // started too; and killed when the server goes, however it goes. (The
    // kernel forgets the death signal when the program is set-user-id; the
    // start-up's check of the tools left from an earlier run covers those.)
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.server)
        ::_exit(Process::execFailed);  // the server went before the request took
    resetSignals();
    int in = liftAboveStandardStreams(plan.in);
    int out = liftAboveStandardStreams(plan.out);
    int err = liftAboveStandardStreams(plan.err);
    trace = liftAboveStandardStreams(trace);
    int status = liftAboveStandardStreams(plan.status);
    placeOnto(in, 0);
    placeOnto(out, 1);
    placeOnto(err, 2);
    traceStep(trace, '2');
    closeOthersOnExec();
    traceStep(trace, '3');
    if (plan.dir != nullptr && ::chdir(plan.dir) != 0)
        reportAndExit(status, Process::chdirFailed);
    traceStep(trace, '4');
    if (plan.envp != nullptr)
        ::execvpe(plan.argv[0], plan.argv, plan.envp);
    else
        ::execvp(plan.argv[0], plan.argv);
    traceStep(trace, '5');
    if (trace >= 0)
        ::close(trace);
    reportAndExit(status, Process::execFailed);
}

}  // namespace

int Process::stopGraceMilliseconds = 5000;
ProcessObserver* Process::observer = nullptr;
thread_local int Process::threadRunLimit = 0;

Process::RunLimit::RunLimit(int seconds) : before(threadRunLimit) { threadRunLimit = seconds; }

Process::RunLimit::~RunLimit() { threadRunLimit = before; }

void Process::setObserver(ProcessObserver* o) { observer = o; }

Process::Process(const String& programPath) { appendArg(programPath.c_str()); }

Process::~Process()
{
    if (pid != -1 && result == -1) {
        signalGroup(SIGKILL);
        reap();
    }
    Log::process().debug("Process", "~Process() %s %d result = %d", getProgram(), static_cast<int>(pid), result);
    reader.reset();  // before the descriptor it reads goes
}

// args owns the copy and argvTable points into it; moving the unique_ptr leaves the characters
// where they are. The table ends in null after each call, ready for execvp. Room is not checked
// here but in addArg().
void Process::appendArg(const char* text)
{
    size_t n = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), text, n + 1);
    argvTable[argCount] = copy.get();
    argvTable[argCount + 1] = nullptr;
    args[argCount] = std::move(copy);
    argCount++;
}

// The formatted text is cut to argBufferSize - 1 characters.
void Process::addArg(const char* fmt, ...)
{
    if (argCount >= maxEntries)
        throw Exception("Process::addArg: to many args");
    char buffer[argBufferSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    appendArg(buffer);
}

void Process::addArg(const String& value) { addArg("%s", value.c_str()); }

void Process::setEnvironment(const String& name, const String& value)
{
    String prefix = String(name).append("=");
    for (String& entry : environmentChanges)
        if (entry.startsWith(prefix.c_str())) {
            entry = String(prefix).append(value);
            return;
        }
    environmentChanges.push_back(String(prefix).append(value));
}

void Process::setStdin(int fd) { suppliedStdin.reset(fd); }

void Process::start(const char* workingDirectory, bool separateStderr)
{
    if (pid != -1)
        throw Exception("Process::start: already started");
    if (!suppliedStdin.valid() && !stdinPipe.open(O_CLOEXEC))
        throw Exception("outPipe failed");
    if (!stdoutPipe.open(O_CLOEXEC))
        throw Exception("inPipe failed");
    if (separateStderr && !stderrPipe.open(O_CLOEXEC))
        throw Exception("errPipe failed");
    bool tracing = Log::process().debugActive("Process::start");
    char logDir[1024];
    std::snprintf(logDir, sizeof logDir, "%s", Log::process().currentSettings().childLogDir().c_str());

    // The child may only use async-signal-safe calls, so everything it needs
    // is prepared here: the trace file's directory and the start of its name.
    char tracePath[1024 + 32] = {};
    if (tracing) {
        std::snprintf(tracePath, sizeof tracePath, "%s/childs/", logDir);
        makeParentDirectories(tracePath);
    }

    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it, so the parent learns at once which it was.
    PipePair statusPipe;
    if (!statusPipe.open(O_CLOEXEC))
        throw Exception("fork failed");

    // The child's environment is put together here, the server's own with
    // this child's changes: the child may not allocate.
    std::vector<String> environment;
    std::vector<char*> envp;
    if (!environmentChanges.empty()) {
        for (char** e = environ; *e != nullptr; ++e) {
            bool replaced = false;
            for (const String& change : environmentChanges)
                replaced = replaced || std::strncmp(*e, change.c_str(), change.indexOf("=") + 1) == 0;
            if (!replaced)
                environment.push_back(String(*e));
        }
        environment.insert(environment.end(), environmentChanges.begin(), environmentChanges.end());
        for (String& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    ChildPlan plan;
    plan.server = ::getpid();
    plan.envp = envp.empty() ? nullptr : envp.data();
    plan.tracing = tracing;
    plan.tracePath = tracePath;
    plan.in = suppliedStdin.valid() ? suppliedStdin.get() : stdinPipe.read.get();
    plan.out = stdoutPipe.write.get();
    plan.err = separateStderr ? stderrPipe.write.get() : stdoutPipe.write.get();
    plan.status = statusPipe.write.get();
    plan.dir = workingDirectory;
    plan.argv = argvTable;
    pid_t child = forkFromLongLivedThread(runChild, &plan);
    if (child < 0)
        throw Exception("fork failed");

    statusPipe.write.reset();
    unsigned char code = 0;
    ssize_t got;
    do {
        got = ::read(statusPipe.read.get(), &code, 1);
    } while (got < 0 && errno == EINTR);
    statusPipe.read.reset();
    startFailed = got == 1 ? code : 0;

    pid = child;
    {
        std::lock_guard<std::mutex> guard(liveLock);
        liveChildren().insert(pid);
    }
    if (threadRunLimit > 0) {
        limitSeconds = threadRunLimit;
        deadline = Clock::now() + std::chrono::seconds(threadRunLimit);
    }
    if (observer != nullptr && startFailed == 0) {
        announced = true;
        observer->started(*this);
    }
    Log::process().debug("Process", "start() %s %d", getProgram(), static_cast<int>(pid));
    stdinPipe.read.reset();
    suppliedStdin.reset();
    stdoutPipe.write.reset();
    stderrPipe.write.reset();
    int fd = separateStderr ? stderrPipe.read.get() : stdoutPipe.read.get();
    if (fd < 0)
        throw Exception("open inStream failed");
    reader = std::make_unique<LineReader>(fd);
}

const char* Process::readLine(int timeoutSeconds)
{
    if (!reader)
        return nullptr;
    const char* line;
    if (limitSeconds == 0) {
        line = reader->readLine(timeoutSeconds);
    } else {
        auto left =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now() + std::chrono::milliseconds(999));
        int bound = left.count() > 0 ? static_cast<int>(left.count()) : 1;
        bool limitBinds = timeoutSeconds <= 0 || bound < timeoutSeconds;
        try {
            line = reader->readLine(limitBinds ? bound : timeoutSeconds);
        } catch (const TimeoutException&) {
            if (!limitBinds)
                throw;
            overrun();
        }
    }
    if (line != nullptr)
        logLine(line);
    return line;
}

void Process::logLine(const char* line)
{
    if (logTarget == LogTarget::serverLog) {
        logWrite(logTracing, String::format(16, "S%05d ", static_cast<int>(pid)).append(line));
    } else if (logTarget == LogTarget::file && logFile) {
        std::fputs(line, logFile.get());
        std::fputc('\n', logFile.get());
        std::fflush(logFile.get());
    }
}

int Process::getResult()
{
    Log::process().debug("Process", "getResult() %d %d", static_cast<int>(pid), result);
    if (pid == -1 || result != -1)
        return result;
    if (limitSeconds != 0) {
        int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (resultWithin(left > 0 ? left : 0) == -1)
            overrun();
        return result;
    }
    return reap();
}

int Process::reap()
{
    reader.reset();
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        result = waitFailed;
        return collected();
    }
    result = resultOf(status);
    return collected();
}

void Process::killEveryTool()
{
    std::lock_guard<std::mutex> guard(liveLock);
    for (pid_t child : liveChildren())
        ::killpg(child, SIGKILL);
}

int Process::collected()
{
    {
        std::lock_guard<std::mutex> guard(liveLock);
        liveChildren().erase(pid);
    }
    if (announced && observer != nullptr)
        observer->ended(*this);
    announced = false;
    return result;
}

void Process::signalGroup(int signo)
{
    // The group is the tool's as long as its leader is not reaped: only
    // then may its number be given to another process.
    if (::killpg(pid, signo) != 0)
        ::kill(pid, signo);
}

bool Process::endsWithin(int milliseconds)
{
    for (int waited = 0;; waited += 10) {
        siginfo_t info = {};
        // Seen, not collected: the leader stays a zombie, which keeps the
        // group's number from being reused while it is signalled.
        int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return true;  // nothing to wait for; reap() tells what happened
        if (waited >= milliseconds)
            return false;
        struct timespec ts = {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

void Process::overrun()
{
    signalGroup(SIGKILL);
    reap();
    String command("\"");
    command.append(getProgram());
    for (int i = 1; i < argCount; ++i)
        command.append(" ").append(args[i].get());
    throw Exception(command.append("\" did not finish within ").append(limitSeconds).append(" seconds"));
}

// Folds a wait status into one number: exit status 3 stays 3, and death by signal 9 becomes
// signalBase + 9.
int Process::resultOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return signalBase + WTERMSIG(status);
    if (WIFSTOPPED(status))
        return stopped;
    return waitFailed;
}

int Process::resultWithin(int milliseconds)
{
    if (pid == -1 || result != -1)
        return result;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reader.reset();
            result = resultOf(status);
            return collected();
        }
        if (r < 0 && errno != EINTR) {
            result = waitFailed;
            return collected();
        }
        if (waited >= milliseconds)
            return -1;
        struct timespec ts = {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

void Process::stop()
{
    if (pid == -1 || result != -1)
        return;
    signalGroup(SIGTERM);
    endsWithin(stopGraceMilliseconds);
    // The leader if it did not listen, and whatever it left behind (a child
    // that holds its output would keep every reader of it waiting).
    signalGroup(SIGKILL);
    reap();
}

void Process::cancel()
{
    if (pid == -1 || result != -1)
        return;
    logWrite(logTracing, String("kill ").append(static_cast<int>(pid)));
    int r = ::kill(pid, SIGTERM);
    int error = errno;
    logWrite(logTracing, String("kill ").append(static_cast<int>(pid)).append(" = ").append(r));
    if (r != 0) {
        logWrite(logTracing, String("kill ").append(error).append(" ").append(std::strerror(error)));
        String marker("/tmp/TAVcancel-");
        marker.append(static_cast<int>(pid));
        // Only the existence of the marker counts; never follow a link
        // someone else placed under that name.
        UniqueFd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
}

// Standard error is merged into the output, and reading to the end before getResult() keeps the
// child from stalling on a full pipe.
int Process::run()
{
    start(nullptr, false);
    while (readLine(0) != nullptr) {
    }
    return getResult();
}

// Lines go to the file only at a log level above 9. A null path, a lower level or a failed open
// sends them to the server log.
void Process::setLogFile(const char* path)
{
    logFile.reset();
    logTarget = LogTarget::serverLog;
    if (path == nullptr || Log::process().currentSettings().logLevel() <= 9)
        return;
    makeParentDirectories(path);
    // The "e" sets close-on-exec, so children do not inherit the file.
    logFile.reset(std::fopen(path, "we"));
    if (logFile)
        logTarget = LogTarget::file;
}

void Process::logArgs() const
{
    logWrite(logEvents, String("Process: \"").append(getProgram()).append("\""));
    for (int i = 1; i < argCount; i++) {
        String line("      ");
        if (i < 10)
            line.append(" ");
        line.append(i).append(": \"").append(args[i].get()).append("\"");
        logWrite(logEvents, std::move(line));
    }
}

int Process::takeStdoutFd() { return stdoutPipe.read.release(); }

String Process::pendingText() const { return reader ? reader->pendingText() : String(); }

bool Process::hasBufferedLine() const { return reader && reader->hasBufferedLine(); }

namespace {

void makeNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// Returns the bytes read, -1 when nothing is there yet, and 0 at the end, on an error or without a
// pipe. size must be above 0, or the result looks like the end.
int Process::readStdout(char* buffer, int size)
{
    if (stdoutPipe.read.get() < 0)
        return 0;
    // Changes the parent's end only; the child's end of the pipe keeps blocking as programs
    // expect.
    if (!stdoutNonBlocking) {
        makeNonBlocking(stdoutPipe.read.get());
        stdoutNonBlocking = true;
    }
    for (;;) {
        ssize_t n = ::read(stdoutPipe.read.get(), buffer, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        return 0;
    }
}

// May take fewer bytes than offered, and the caller keeps the rest. -1 covers both a full pipe and
// a closed one.
int Process::writeStdin(const char* buffer, int size)
{
    if (stdinPipe.write.get() < 0)
        return -1;
    if (!stdinNonBlocking) {
        makeNonBlocking(stdinPipe.write.get());
        stdinNonBlocking = true;
    }
    for (;;) {
        ssize_t n = ::write(stdinPipe.write.get(), buffer, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // This error is seen only where SIGPIPE is ignored, blocked or handled; its default action
        // ends the process.
        if (errno == EPIPE) {
            // The child closed its input: stop offering it, so waiting for
            // the rest of its output does not spin on a dead pipe.
            stdinPipe.write.reset();
        }
        return -1;
    }
}

void Process::waitForIO() { waitForIO(*this, *this); }

// Moves one piece of at most errorPiece bytes to the debug log and returns its size, or 0 if
// nothing came.
int Process::drainStderr()
{
    char discard[errorPiece];
    makeNonBlocking(stderrPipe.read.get());
    ssize_t got = ::read(stderrPipe.read.get(), discard, sizeof discard);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // The error stream ended; the reader over it has nothing more.
        if (reader && reader->getFd() == stderrPipe.read.get())
            reader.reset();
        stderrPipe.read.reset();
    } else if (got > 0) {
        Log::process().debug("Process", "stderr %d: %.*s", static_cast<int>(pid), static_cast<int>(got), discard);
    }
    return got > 0 ? static_cast<int>(got) : 0;
}

// Returns outputReady, inputReady or both, and 0 when neither pipe is left to wait for. Error
// streams are emptied on the way, because a child blocked on a full error pipe would never get to
// its output. Error text alone does not end the wait.
int Process::waitForIO(Process& input, Process& output, bool offerInput)
{
    for (;;) {
        struct pollfd p[4];
        // Runs parallel to p. Four entries suffice: one output, one input and two error streams.
        Process* errOwner[4] = {};
        int n = 0;
        int outIndex = -1, inIndex = -1;
        if (output.stdoutPipe.read.get() >= 0) {
            outIndex = n;
            p[n++] = {output.stdoutPipe.read.get(), POLLIN, 0};
        }
        if (offerInput && input.stdinPipe.write.get() >= 0) {
            inIndex = n;
            p[n++] = {input.stdinPipe.write.get(), POLLOUT, 0};
        }
        if (outIndex < 0 && inIndex < 0)
            return 0;
        // One process in both roles is listed once, so its error stream is not polled and drained
        // twice.
        Process* owners[2] = {&input, &output == &input ? nullptr : &output};
        for (Process* owner : owners) {
            if (owner != nullptr && owner->stderrPipe.read.get() >= 0) {
                errOwner[n] = owner;
                p[n++] = {owner->stderrPipe.read.get(), POLLIN, 0};
            }
        }
        int r = ::poll(p, static_cast<nfds_t>(n), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Reporting both as ready sends the caller on to its own read or write.
            return outputReady | inputReady;
        }
        // Any event counts, including a hang-up or error, so the next read or write finds out that
        // the pipe has ended.
        int ready = (outIndex >= 0 && p[outIndex].revents != 0 ? outputReady : 0) |
                    (inIndex >= 0 && p[inIndex].revents != 0 ? inputReady : 0);
        for (int i = 0; i < n; ++i)
            if (errOwner[i] != nullptr && p[i].revents != 0)
                errOwner[i]->drainStderr();
        if (ready)
            return ready;
    }
}

void Process::closeStdin() { stdinPipe.write.reset(); }

void Process::closePipes()
{
    // The reader goes before the descriptors, as it works on one of them.
    reader.reset();
    stdinPipe.write.reset();
    stdoutPipe.read.reset();
    stderrPipe.read.reset();
}

const char* Process::readLineWithin(int timeoutSeconds, bool& timedOut)
{
    timedOut = false;
    try {
        return readLine(timeoutSeconds);
    } catch (const TimeoutException&) {
        timedOut = true;
        return nullptr;
    }
}

namespace {

// The capacity of the pipe behind fd; 0 when there is none or it cannot be told.
int pipeCapacity(int fd)
{
    int n = fd >= 0 ? ::fcntl(fd, F_GETPIPE_SZ) : 0;
    return n > 0 ? n : 0;
}

}  // namespace

int Process::inputPipeSize() const { return pipeCapacity(stdinPipe.write.get()); }

int Process::outputPipeSize() const { return pipeCapacity(stdoutPipe.read.get()); }

// Counts the bytes written that the child has not yet read; -1 when there is no pipe or it cannot
// be told.
int Process::inputPending() const
{
    int fd = stdinPipe.write.get();
    int n = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

void Process::drainErrorOutput()
{
    // Until the pipe is empty, but never for ever: a child that writes its
    // errors as fast as they are read is drained again at the next call.
    for (int i = 0; i < 16 && stderrPipe.read.get() >= 0; ++i)
        if (drainStderr() < static_cast<int>(errorPiece))
            break;
}

// A refused size is ignored and the pipe keeps its capacity. The kernel rounds up, with 4096-byte
// pages 100000 to 131072, so inputPipeSize() and outputPipeSize() tell the real value.
void Process::growPipes(int inputBytes, int outputBytes)
{
    if (stdinPipe.write.get() >= 0 && inputBytes > 0)
        ::fcntl(stdinPipe.write.get(), F_SETPIPE_SZ, inputBytes);
    if (stdoutPipe.read.get() >= 0 && outputBytes > 0)
        ::fcntl(stdoutPipe.read.get(), F_SETPIPE_SZ, outputBytes);
}
