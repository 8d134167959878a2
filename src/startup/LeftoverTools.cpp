#include "startup/LeftoverTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "base/UniqueFd.h"
#include "base/Wiring.h"
#include "config/Config.h"
#include "scheduling/WriterQueues.h"

namespace {

// pid -> its record, while the tool runs. Never destroyed: tools may end
// on other threads while the server exits.
struct Records {
    std::mutex lock;
    std::map<int, String> paths;
};

Records& records()
{
    static auto* instance = new Records;
    return *instance;
}

String recordDirectory() { return joinPath(stripTrailingSlashes(config().active().spoolDir), ".tools"); }

// Field `wanted` (3: the state, 5: the process group, ...) of
// /proc/PID/stat; false when there is no such process or it has ended
// (a zombie).
bool statField(int pid, int wanted, unsigned long long& value)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    char text[1024];
    ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text - 1) : -1;
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The name in parentheses may hold blanks and parentheses itself; the
    // fields after the last ')' start with the state (field 3).
    const char* p = std::strrchr(text, ')');
    if (p == nullptr)
        return false;
    ++p;
    for (int field = 3; field < wanted; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 3 && *p == 'Z')
            return false;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    return std::sscanf(p, " %llu", &value) == 1;
}

bool processGroup(int pid, int& group)
{
    unsigned long long value = 0;
    if (!statField(pid, 5, value))
        return false;
    group = static_cast<int>(value);
    return true;
}

struct Leftover {
    int pid = 0;
    unsigned long long startTime = 0;
    String writer;  // the writer's address (devArg)
};

bool readRecord(const String& path, int pid, Leftover& out)
{
    char text[512] = {};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::read(fd.get(), text, sizeof text - 1) <= 0)
        return false;
    char writer[400];
    if (std::sscanf(text, "%llu %399s", &out.startTime, writer) != 2)
        return false;
    out.pid = pid;
    out.writer = writer;
    return true;
}

// The tool itself, or what it started in its process group (a helper of
// the tool may outlive it: the kernel's death signal reached only the tool).
// While a group has members its number is given to no new process, so a
// member found is one of the tool's.
bool stillRuns(const Leftover& tool)
{
    unsigned long long now = 0;
    if (processStartTime(tool.pid, now))
        return now == tool.startTime;
    std::vector<String> names;
    if (!readDirectory("/proc", names))
        return false;
    for (const String& name : names) {
        int pid = std::atoi(name.c_str());
        int group = 0;
        if (pid > 0 && processGroup(pid, group) && group == tool.pid)
            return true;
    }
    return false;
}

// The id the held writer's queue carries at its head: no job has it.
int holderId(int pid) { return -pid; }

// The index of the writer with that address in the configuration in effect.
int writerIndex(const String& address)
{
    const Config& c = config();
    for (int i = 0; i < c.writerCount; ++i)
        if (c.writers[i].devArg.equals(address.c_str()))
            return i;
    return -1;
}

// Puts the tool into its writer's queue in the queues in effect (at the
// start-up it is empty, so the tool heads it); returns those queues.
std::shared_ptr<WriterQueues> holdIn(const Leftover& tool)
{
    std::shared_ptr<WriterQueues> queues = writerQueues();
    int writer = writerIndex(tool.writer);
    if (queues && writer >= 0)
        queues->holdWriter(writer, holderId(tool.pid));
    return queues;
}

// Keeps one writer's queue headed by the leftover tool until it has ended.
// A reload builds new queues: the hold moves over to them.
class WriterHold : public Thread {
public:
    WriterHold(Leftover tool, String record, std::shared_ptr<WriterQueues> held)
        : tool(std::move(tool)), record(std::move(record)), held(std::move(held))
    {
    }

    void run() override
    {
        while (stillRuns(tool)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (writerQueues() != held) {
                if (held)
                    held->remove(holderId(tool.pid));
                held = holdIn(tool);
            }
        }
        if (held)
            held->remove(holderId(tool.pid));
        ::unlink(record.c_str());
        logWrite(logErrors, String("the tool left by an earlier run on writer ")
                                .append(tool.writer)
                                .append(" (pid ")
                                .append(tool.pid)
                                .append(") has ended: the writer is used again"));
    }

private:
    Leftover tool;
    String record;
    std::shared_ptr<WriterQueues> held;
};

}  // namespace

bool processStartTime(int pid, unsigned long long& startTime) { return statField(pid, 22, startTime); }

void LeftoverTools::started(const Process& p)
{
    const Wiring& w = wiring();
    int writer = w.writers != nullptr ? w.writers->writerOfThread(currentThreadId()) : -1;
    unsigned long long startTime = 0;
    if (writer < 0 || !processStartTime(p.getPid(), startTime))
        return;
    try {
        const Config& c = config();
        if (writer >= c.writerCount)
            return;
        String dir = recordDirectory();
        ::mkdir(dir.c_str(), 0700);
        String path = joinPath(dir, String().append(static_cast<int>(p.getPid())).c_str());
        String text = String()
                          .append(static_cast<long long>(startTime))
                          .append(" ")
                          .append(c.writers[writer].devArg)
                          .append("\n");
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() || ::write(fd.get(), text.c_str(), static_cast<size_t>(text.length())) !=
                               static_cast<ssize_t>(text.length())) {
            logWrite(
                logErrors,
                String("cannot keep the record of a tool in ").append(path).append(": ").append(std::strerror(errno)));
            return;
        }
        std::lock_guard<std::mutex> guard(records().lock);
        records().paths[static_cast<int>(p.getPid())] = path;
    } catch (const Exception& e) {
        logWrite(logErrors, String("cannot keep the record of a tool: ").append(e.getMessage()));
    }
}

void LeftoverTools::ended(const Process& p)
{
    String path;
    {
        Records& r = records();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.paths.find(static_cast<int>(p.getPid()));
        if (it == r.paths.end())
            return;
        path = it->second;
        r.paths.erase(it);
    }
    ::unlink(path.c_str());
}

void LeftoverTools::holdWritersOfLeftovers()
{
    String dir = recordDirectory();
    std::vector<String> names;
    if (!readDirectory(dir, names))
        return;
    for (const String& name : names) {
        String path = joinPath(dir, name.c_str());
        int pid = std::atoi(name.c_str());
        Leftover tool;
        if (pid <= 0 || !readRecord(path, pid, tool) || !stillRuns(tool)) {
            ::unlink(path.c_str());
            continue;
        }
        logWrite(logErrors, String("a tool left by an earlier run still works on writer ")
                                .append(tool.writer)
                                .append(" (pid ")
                                .append(pid)
                                .append("): the writer is not used until it has ended"));
        // Held before the first connection is accepted; the thread lets go.
        std::shared_ptr<WriterQueues> held = holdIn(tool);
        Thread::start(std::make_unique<WriterHold>(tool, path, std::move(held)));
    }
}

LeftoverTools& leftoverTools()
{
    static LeftoverTools* instance = new LeftoverTools;
    return *instance;
}
