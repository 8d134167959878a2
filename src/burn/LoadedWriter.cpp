#include "burn/LoadedWriter.h"

#include <cstdio>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Log.h"
#include "burn/Cdrecord.h"
#include "config/ToolPath.h"
#include "burn/WriterStatus.h"
#include "scheduling/WriterChoice.h"
#include "scheduling/WriterQueues.h"

namespace {

void runQuietly(ClientChannel& client, Cdrecord& cdrecord)
{
    cdrecord.setLogFile(nextChildLogPath(client).c_str());
    cdrecord.start(nullptr, false);
    while (cdrecord.readLine(0) != nullptr) {
    }
    cdrecord.getResult();
}

// What a free CD writer holds, from short cdrecord runs: whether a disc is
// ready, its kind from the ATIP, blank from the TOC, and for a multisession
// job whether a further session can be added (-msinfo answers).
DiscInWriter lookInto(ClientChannel& client, int writer, bool multisession)
{
    DiscInWriter disc;
    disc.writer = writer;
    // A scratch record: the writer's own is written only by its holder.
    MediumInfo info;
    {
        Cdrecord inquiry(writer, nullptr);
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        runQuietly(client, inquiry);
        if (inquiry.getResult() != 0 || !inquiry.unitReady())
            return disc;
    }
    disc.present = true;
    {
        Cdrecord atip(writer, &info);
        atip.addArg("-atip");
        runQuietly(client, atip);
        if (atip.getResult() != 0)
            return disc;
        disc.kind = info.erasable ? "CD-RW" : "CD-R";
    }
    bool tracks = false;
    {
        Cdrecord toc(writer, nullptr);
        toc.addArg("-toc");
        toc.setLogFile(nextChildLogPath(client).c_str());
        toc.start(nullptr, false);
        while (const char* line = toc.readLine(0))
            if (std::strncmp(line, "track:", 6) == 0)
                tracks = true;
        toc.getResult();
    }
    disc.blank = !tracks;
    if (tracks && multisession) {
        Cdrecord ms(writer, nullptr);
        ms.addArg("-msinfo");
        ms.setLogFile(nextChildLogPath(client).c_str());
        ms.start(nullptr, false);
        while (const char* line = ms.readLine(0)) {
            int last = 0, next = 0;
            if (std::sscanf(line, "%d,%d", &last, &next) == 2 && next > last)
                disc.appendable = true;
        }
        if (ms.getResult() != 0)
            disc.appendable = false;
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
