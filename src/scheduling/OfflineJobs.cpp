#include "scheduling/OfflineJobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/ClientChannel.h"
#include "base/Files.h"
#include "base/KeyValue.h"
#include "base/Log.h"
#include "base/UniqueFd.h"
#include "config/Config.h"

namespace {

// The job options a job file keeps, by name.
struct IntOption {
    const char* name;
    int JobOptions::*field;
};
struct TextOption {
    const char* name;
    String JobOptions::*field;
};

const IntOption intOptions[] = {
    {"protocolVersion", &JobOptions::protocolVersion},
    {"blankTOC", &JobOptions::blankTOC},
    {"burnOffline", &JobOptions::burnOffline},
    {"closeCD", &JobOptions::closeCD},
    {"copies", &JobOptions::copies},
    {"DAO", &JobOptions::DAO},
    {"DVDVideo", &JobOptions::DVDVideo},
    {"format", &JobOptions::format},
    {"HFS", &JobOptions::HFS},
    {"hideContents", &JobOptions::hideContents},
    {"joliet", &JobOptions::joliet},
    {"laserOff", &JobOptions::laserOff},
    {"overburn", &JobOptions::overburn},
    {"rejectEmptyCD", &JobOptions::rejectEmptyCD},
    {"rejectWithoutUserID", &JobOptions::rejectWithoutUserID},
    {"rockRidge", &JobOptions::rockRidge},
    {"speed", &JobOptions::speed},
    {"verify", &JobOptions::verify},
};

const TextOption textOptions[] = {
    {"acceptKey", &JobOptions::acceptKey},
    {"bootImage", &JobOptions::bootImage},
    {"medium", &JobOptions::medium},
    {"volumeID", &JobOptions::volumeID},
    {"writeProtectionKey", &JobOptions::writeProtectionKey},
    {"writer", &JobOptions::writer},
};

// A value on one line: a line end in it would start another key.
String oneLine(const String& value)
{
    std::string text = value.str();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return String(text);
}

long idOfFileName(const String& name)
{
    const char* text = name.c_str();
    char* end = nullptr;
    long id = std::strtol(text, &end, 10);
    return end != text && std::strcmp(end, ".job") == 0 && id > 0 ? id : 0;
}

String jobFilePath(long id) { return joinPath(OfflineJobs::directory(), String::format(32, "%010ld.job", id).c_str()); }

}  // namespace

String OfflineJob::toText() const
{
    String text;
    text.append("id=").append(id).append("\n");
    text.append("session=").append(oneLine(dirName)).append("\n");
    text.append("owner=").append(oneLine(userName)).append("\n");
    text.append("clientName=").append(oneLine(clientName)).append("\n");
    text.append("peer=").append(oneLine(peerName)).append("\n");
    text.append("sessionTime=").append(static_cast<long>(sessionTime)).append("\n");
    text.append("connectionStart=").append(static_cast<long>(connectionStart)).append("\n");
    text.append("state=").append(state).append("\n");
    text.append("time=").append(static_cast<long>(time)).append("\n");
    text.append("writer=").append(writer).append("\n");
    text.append("writingSince=").append(static_cast<long>(writingSince)).append("\n");
    for (const IntOption& o : intOptions)
        text.append("option.").append(o.name).append("=").append(options.*o.field).append("\n");
    for (const TextOption& o : textOptions)
        text.append("option.").append(o.name).append("=").append(oneLine(options.*o.field)).append("\n");
    return text;
}

bool OfflineJob::fromText(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool sawId = false, sawSession = false;
    while (std::getline(lines, line)) {
        String key, value;
        splitKeyValue(line.data(), line.data() + line.size(), key, value);
        const char* k = key.c_str();
        const char* v = value.c_str();
        if (key.equals("id")) {
            id = std::atol(v);
            sawId = id > 0;
        } else if (key.equals("session")) {
            dirName = value;
            sawSession = !value.isEmpty();
        } else if (key.equals("owner")) {
            userName = value;
        } else if (key.equals("clientName")) {
            clientName = value;
        } else if (key.equals("peer")) {
            peerName = value;
        } else if (key.equals("sessionTime")) {
            sessionTime = static_cast<time_t>(std::atol(v));
        } else if (key.equals("connectionStart")) {
            connectionStart = static_cast<time_t>(std::atol(v));
        } else if (key.equals("state")) {
            state = value;
        } else if (key.equals("time")) {
            time = static_cast<time_t>(std::atol(v));
        } else if (key.equals("writer")) {
            writer = std::atoi(v);
        } else if (key.equals("writingSince")) {
            writingSince = static_cast<time_t>(std::atol(v));
        } else if (std::strncmp(k, "option.", 7) == 0) {
            for (const IntOption& o : intOptions)
                if (std::strcmp(k + 7, o.name) == 0)
                    options.*o.field = std::atoi(v);
            for (const TextOption& o : textOptions)
                if (std::strcmp(k + 7, o.name) == 0)
                    options.*o.field = value;
        }
    }
    return sawId && sawSession;
}

String OfflineJobs::directory() { return joinPath(config().active().spoolDir, "DORizuver.jobs"); }

void OfflineJobs::begin(int connection, const OfflineJob& job)
{
    std::lock_guard<std::mutex> guard(lock);
    running[connection] = job;
    written[connection] = job.id != 0;
}

long OfflineJobs::nextId()
{
    if (lastId == 0) {
        std::vector<String> names;
        readDirectory(directory(), names);
        for (const String& name : names)
            lastId = std::max(lastId, idOfFileName(name));
    }
    return ++lastId;
}

bool OfflineJobs::wentOffline(ClientChannel& client)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = running.find(client.number());
    if (it == running.end())
        return true;
    OfflineJob& job = it->second;
    if (job.id == 0)
        job.id = nextId();
    job.options = client.options();
    job.options.burnOffline = 1;
    if (job.time == 0)
        job.time = ::time(nullptr);
    written[client.number()] = true;
    return write(job);
}

void OfflineJobs::writing(ClientChannel* client, int writer)
{
    if (client == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock);
    auto it = running.find(client->number());
    if (it == running.end() || !written[client->number()] || it->second.state.equals("writing"))
        return;
    it->second.state = "writing";
    it->second.writer = writer;
    it->second.writingSince = ::time(nullptr);
    write(it->second);
}

void OfflineJobs::end(int connection)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = running.find(connection);
    if (it == running.end())
        return;
    if (!serverEnds && written[connection])
        ::unlink(jobFilePath(it->second.id).c_str());
    running.erase(it);
    written.erase(connection);
}

void OfflineJobs::serverEnding()
{
    std::lock_guard<std::mutex> guard(lock);
    serverEnds = true;
}

bool OfflineJobs::ending() const { return serverEnds; }

bool OfflineJobs::leftForNextStart(const ClientChannel& client)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = written.find(client.number());
    return serverEnds && it != written.end() && it->second;
}

std::vector<OfflineJob> OfflineJobs::onFile()
{
    std::vector<String> names;
    std::vector<OfflineJob> jobs;
    if (!readDirectory(directory(), names))
        return jobs;
    for (const String& name : names) {
        long id = idOfFileName(name);
        std::string text;
        OfflineJob job;
        if (id > 0 && readWholeFile(joinPath(directory(), name.c_str()), text) && job.fromText(text) && job.id == id)
            jobs.push_back(job);
    }
    std::sort(jobs.begin(), jobs.end(), [](const OfflineJob& a, const OfflineJob& b) { return a.id < b.id; });
    return jobs;
}

void OfflineJobs::forget(long id) { ::unlink(jobFilePath(id).c_str()); }

bool OfflineJobs::write(const OfflineJob& job)
{
    String dir = directory();
    if (!makePrivateDirectories(dir)) {
        logWrite(logErrors, String("cannot create ").append(dir));
        return false;
    }
    String path = jobFilePath(job.id);
    String fresh = String(path).append(".new");
    String text = job.toText();
    UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    bool done = fd.valid() && ::write(fd.get(), text.c_str(), static_cast<size_t>(text.length())) == text.length() &&
                ::fsync(fd.get()) == 0;
    fd.reset();
    if (!done || ::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        logWrite(logErrors, String("cannot write the job file ").append(path));
        return false;
    }
    logWrite(logCommands,
             String("offline job ").append(job.id).append(" ").append(job.state).append(": ").append(job.dirName));
    return true;
}

OfflineJobs& offlineJobs()
{
    static OfflineJobs jobs;
    return jobs;
}
