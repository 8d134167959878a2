#include "burn/LoadedWriter.h"

#include <initializer_list>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "burn/Cdrecord.h"
#include "burn/ToolRun.h"
#include "config/ToolPath.h"
#include "burn/WriterStatus.h"
#include "scheduling/WriterChoice.h"
#include "scheduling/WriterQueues.h"

namespace {

// One short cdrecord run on the writer with `args`, what its lines said
// into `said`; false when the run failed or its output ended it (a disc
// cdrecord cannot handle), and with `needReady` also when the unit did not
// report ready.
bool runOnWriter(const EngineContext& engine, ClientChannel& client, int writer,
                 std::initializer_list<const char*> args, CdrecordLines& said, bool needReady = false)
{
    try {
        Cdrecord cdrecord(engine, writer, said.mediumInfo);
        for (const char* arg : args)
            cdrecord.addArg("%s", arg);
        ToolRun run(client, cdrecord);
        run.how().logArgs = false;
        int result = run.runToEnd();
        said = cdrecord.lines;
        return result == 0 && (!needReady || said.unitReady());
    } catch (const Exception&) {
        return false;
    }
}

// What a free CD writer holds, from short cdrecord runs: whether a disc is
// ready, its kind from the ATIP (a disc without one, a DVD, stays of unknown
// kind and serves no job), blank from the TOC, and for a multisession job
// whether a further session can be added (-msinfo answers with a next
// address).
DiscInWriter lookInto(const EngineContext& engine, ClientChannel& client, int writer, bool multisession)
{
    DiscInWriter disc;
    disc.writer = writer;
    CdrecordLines inquiry;
    if (!runOnWriter(engine, client, writer, {"-inq", "-V"}, inquiry, true))
        return disc;
    disc.present = true;
    // A scratch record: the writer's own is written only by its holder.
    MediumInfo info;
    CdrecordLines atip(&info);
    if (!runOnWriter(engine, client, writer, {"-atip"}, atip) || !atip.atipSeen)
        return disc;
    CdrecordLines toc;
    if (!runOnWriter(engine, client, writer, {"-toc"}, toc))
        return disc;
    bool tracks = toc.tocTrackLines > 0;
    disc.kind = info.erasable ? "CD-RW" : "CD-R";
    disc.blank = !tracks;
    if (tracks && multisession) {
        CdrecordLines sessions;
        bool ok = runOnWriter(engine, client, writer, {"-msinfo"}, sessions);
        disc.appendable = ok && sessions.sessionsRead && sessions.nextSessionStart > sessions.lastSessionStart;
    }
    return disc;
}

}  // namespace

void JobWriters::took(int writer)
{
    std::lock_guard<std::mutex> guard(lock);
    taken.push_back(writer);
    seen.erase(writer);
}

std::vector<int> JobWriters::used()
{
    std::lock_guard<std::mutex> guard(lock);
    return taken;
}

bool JobWriters::looked(int writer, DiscInWriter& disc)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = seen.find(writer);
    if (it == seen.end())
        return false;
    disc = it->second;
    return true;
}

void JobWriters::remember(const DiscInWriter& disc)
{
    std::lock_guard<std::mutex> guard(lock);
    seen[disc.writer] = disc;
}

namespace {

int chooseWriter(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber,
                 JobWriters* job)
{
    const JobOptions& options = client.options();
    if (jobNumber <= 0)
        return queues.acquire(jobNumber);
    std::vector<int> headed = queues.headed(jobNumber);
    if (headed.size() < 2)
        return queues.acquire(jobNumber);
    // Heading a queue keeps every other job off that writer, so its drive
    // can be looked into until the choice is made.
    std::vector<int> free;
    for (int writer : headed)
        if (engine.writers.slot(writer).state == writerFree)
            free.push_back(writer);
    if (job != nullptr)
        free = writersForNextCopy(free, job->used());
    if (free.empty())
        return queues.acquire(jobNumber);
    if (free.size() == 1 || options.medium.startsWith("DVD"))
        return queues.acquire(jobNumber, free[0]);
    bool multisession = options.closeCD == 0;
    std::vector<DiscInWriter> discs;
    for (int writer : free) {
        DiscInWriter disc;
        if (job == nullptr || !job->looked(writer, disc)) {
            disc = lookInto(engine, client, writer, multisession);
            if (job != nullptr)
                job->remember(disc);
        }
        discs.push_back(disc);
    }
    int chosen = preferredWriter(discs, options.medium, multisession);
    logWrite(logCommands, String("writer ")
                              .append(chosen + 1)
                              .append(" chosen of ")
                              .append(static_cast<int>(discs.size()))
                              .append(" free writers"));
    return queues.acquire(jobNumber, chosen);
}

}  // namespace

int acquireLoadedFirst(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber,
                       JobWriters* job)
{
    int writer = chooseWriter(engine, client, queues, jobNumber, job);
    if (writer >= 0 && job != nullptr)
        job->took(writer);
    return writer;
}
