#include "burn/LoadedWriter.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "burn/Cdrecord.h"
#include "config/ToolPath.h"
#include "burn/WriterStatus.h"
#include "scheduling/WriterChoice.h"
#include "scheduling/WriterQueues.h"

namespace {

// One short cdrecord run on the writer with `args`, each line to `line`;
// false when the run failed or its output ended it (a disc cdrecord cannot
// handle), and with `needReady` also when the unit did not report ready.
bool runOnWriter(ClientChannel& client, int writer, MediumInfo* info, std::initializer_list<const char*> args,
                 const std::function<void(const char*)>& line, bool needReady = false)
{
    try {
        Cdrecord cdrecord(writer, info);
        for (const char* arg : args)
            cdrecord.addArg("%s", arg);
        cdrecord.setLogFile(nextChildLogPath(client).c_str());
        cdrecord.start(nullptr, false);
        while (const char* text = cdrecord.readLine(0))
            line(text);
        return cdrecord.getResult() == 0 && (!needReady || cdrecord.unitReady());
    } catch (const Exception&) {
        return false;
    }
}

// What a free CD writer holds, from short cdrecord runs: whether a disc is
// ready, its kind from the ATIP (a disc without one, a DVD, stays of unknown
// kind and serves no job), blank from the TOC, and for a multisession job
// whether a further session can be added (-msinfo answers with a next
// address).
DiscInWriter lookInto(ClientChannel& client, int writer, bool multisession)
{
    DiscInWriter disc;
    disc.writer = writer;
    auto ignore = [](const char*) {};
    if (!runOnWriter(client, writer, nullptr, {"-inq", "-V"}, ignore, true))
        return disc;
    disc.present = true;
    // A scratch record: the writer's own is written only by its holder.
    MediumInfo info;
    bool atip = false;
    if (!runOnWriter(client, writer, &info, {"-atip"},
                     [&](const char* line) { atip = atip || std::strstr(line, "ATIP info") != nullptr; }) ||
        !atip)
        return disc;
    bool tracks = false;
    if (!runOnWriter(client, writer, nullptr, {"-toc"},
                     [&](const char* line) { tracks = tracks || std::strncmp(line, "track:", 6) == 0; }))
        return disc;
    disc.kind = info.erasable ? "CD-RW" : "CD-R";
    disc.blank = !tracks;
    if (tracks && multisession) {
        bool next = false;
        bool ok = runOnWriter(client, writer, nullptr, {"-msinfo"}, [&](const char* line) {
            int last = 0, following = 0;
            if (std::sscanf(line, "%d,%d", &last, &following) == 2 && following > last)
                next = true;
        });
        disc.appendable = ok && next;
    }
    return disc;
}

}  // namespace

int acquireLoadedFirst(ClientChannel& client, WriterQueues& queues, int jobNumber)
{
    const JobOptions& options = client.options();
    if (jobNumber <= 0 || options.medium.startsWith("DVD"))
        return queues.acquire(jobNumber);
    std::vector<int> headed = queues.headed(jobNumber);
    if (headed.size() < 2)
        return queues.acquire(jobNumber);
    bool multisession = options.closeCD == 0;
    std::vector<DiscInWriter> free;
    // Heading a queue keeps every other job off that writer, so its drive
    // can be looked into until the choice is made.
    for (int writer : headed)
        if (writerStatus().slot(writer).state == writerFree)
            free.push_back(lookInto(client, writer, multisession));
    if (free.empty())
        return queues.acquire(jobNumber);
    int chosen = preferredWriter(free, options.medium, multisession);
    logWrite(3, String("writer ").append(chosen + 1).append(" chosen of ").append(static_cast<int>(free.size()))
                    .append(" free writers"));
    return queues.acquire(jobNumber, chosen);
}
