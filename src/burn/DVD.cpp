#include "burn/DVD.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "burn/BurnFailures.h"
#include "burn/EngineContext.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsProgress.h"
#include "burn/Progress.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"

namespace {

constexpr int dvdToolTimeout = 120;
constexpr int closingTimeout = 300;
constexpr int openRuns = 3;
const char* const emptyTreeParent = "/tmp/DORizuver";
const char* const emptyTree = "/tmp/DORizuver/blank";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

WriterStatus& heldSlot(int writer)
{
    if (writer < 0 || writerStatus().ownIndex() != writer)
        throw Exception("Internal error: Has no writer");
    return writerStatus().slot(writer);
}

const String& blockDevice(int writer) { return config().writers[writer].rawDevice; }

bool laserOff(const JobOptions& options) { return options.laserOff || !config().laser; }

// A write-once DVD is closed as a CD is, unless the job is multisession:
// growisofs leaves a DVD±R open for more sessions without -dvd-compat.
bool closesDisc(const JobOptions& options, const MediumInfo& info)
{
    String type = info.mediumType.get();
    return options.closeCD && (type.equals("DVD+R") || type.equals("DVD-R"));
}

void sendPercent(ClientChannel& client, double percent)
{
    client.sendNamedText("HINT", String::format(64, "%s %f", "percentDone", percent));
}

// growisofs runs the mkisofs named in the environment: MKISOFS in the
// original, GENISOIMAGE in Debian's. The environment belongs to the whole
// process and is only changed when the value differs.
void setMkisofsEnvironment()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    String path = getToolPath("mkisofs");
    for (const char* name : {"MKISOFS", "GENISOIMAGE"}) {
        const char* now = std::getenv(name);
        if (now == nullptr || std::strcmp(now, path.c_str()) != 0)
            ::setenv(name, path.c_str(), 1);
    }
}

// The empty tree a quick blank writes. It lies in /tmp, where anyone may
// create files: it must be our own directory, closed to others and empty,
// or the "blank" disc would carry what someone else put there.
void prepareEmptyTree()
{
    for (const char* dir : {emptyTreeParent, emptyTree}) {
        if (::mkdir(dir, 0700) != 0 && errno != EEXIST)
            throw Exception(String("cannot create ").append(dir));
        struct stat st;
        if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 022) != 0)
            throw Exception(String(dir).append(" is not a private directory of the server"));
    }
    DIR* dir = ::opendir(emptyTree);
    if (dir == nullptr)
        throw Exception(String("cannot read ").append(emptyTree));
    bool empty = true;
    while (struct dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    ::closedir(dir);
    if (!empty)
        throw Exception(String(emptyTree).append(" is not empty"));
}

// Reads a DVD tool's lines until it ends; a silence of `timeout` seconds
// stops it and throws `timeoutText`.
template <class Handler>
void readToolLines(Process& tool, int timeout, const char* timeoutText, Handler handle)
{
    for (;;) {
        bool timedOut = false;
        const char* line = tool.readLineWithin(timeout, timedOut);
        if (timedOut) {
            tool.stop();
            throw Exception("%s", timeoutText);
        }
        if (line == nullptr)
            return;
        handle(line);
    }
}

}  // namespace

GrowisofsProgress::GrowisofsProgress(ClientChannel& c, WriterStatus& s, const String& dev, bool& reload)
    : client(c), slot(s), device(dev), reloadBeforeVerify(reload)
{
}

void GrowisofsProgress::line(const char* text)
{
    MediumInfo& info = slot.mediumInfo;
    lines.parseLine(text);
    if (lines.ending == GrowisofsLines::Ending::unableToOpen)
        throw DeviceBusy(device);
    if (lines.ending == GrowisofsLines::Ending::fatalLine)
        throw Exception(lines.endingText);
    if (lines.trayReloaded)
        reloadBeforeVerify = false;
    switch (lines.lineKind) {
    case GrowisofsLines::closing:
        timeoutSeconds = closingTimeout;
        slot.percentDone = 0;
        slot.state = writerFixating;
        fixating = true;
        sendProgressWord(client, "fixating");
        break;
    case GrowisofsLines::sessionOffsets:
        info.blocksCurrent = info.blocksTotal - lines.blocksInUse;
        firstPercent = -1;
        logWrite(2, String().append(lines.blocksInUse / 512).append(" MB already in use"));
        break;
    case GrowisofsLines::byteProgress:
        sendPercent(client, static_cast<double>(lines.percent));
        notePercent(slot, static_cast<int>(lines.percent));
        info.blocksRemaining = static_cast<int>(info.blocksTotal - lines.totalBytes / 2048);
        break;
    case GrowisofsLines::mkisofsLine:
        reportMkisofsLine();
        break;
    default:
        break;
    }
}

void GrowisofsProgress::reportMkisofsLine()
{
    MediumInfo& info = slot.mediumInfo;
    const MkisofsLines& mkisofs = lines.mkisofs;
    long n = mkisofs.number;
    switch (mkisofs.lineKind) {
    case MkisofsLines::extentsWritten:
        client.sendNamedText("HINT", "percentDone 100");
        info.imageKBWritten = static_cast<int>(2 * n);
        info.blocksRemaining = static_cast<int>(info.blocksTotal - n);
        logWrite(2, String("mkisofs extentsWritten = ").append(info.imageKBWritten / 1024).append(" MB"));
        client.sendNamedText("HINT", String::format(48, "KByte %ld", 2 * n));
        break;
    case MkisofsLines::sizeLine:
        client.sendNamedText("HINT", String::format(48, "KByte %ld", 2 * n));
        break;
    case MkisofsLines::percentLine: {
        // Sent as growisofs's own reader has always read it: a float.
        double shown = static_cast<float>(mkisofs.percent);
        if (firstPercent < 0)
            firstPercent = shown;
        if (firstPercent < 100)
            shown = (shown - firstPercent) * 100 / (100 - firstPercent);
        sendPercent(client, shown);
        notePercent(slot, static_cast<int>(shown));
        break;
    }
    default:
        break;
    }
}

void runGrowisofs(ClientChannel& client, int writer, const String& track, time_t jobStart)
{
    WriterStatus& slot = heldSlot(writer);
    MediumInfo& info = slot.mediumInfo;
    const Config& c = config();
    const JobOptions& options = client.options();
    slot.startWriting();
    info.blocksTotal = dvdBlocks;
    info.blocksCurrent = dvdBlocks;
    sendProgressWord(client, "growisofs started");
    logWrite(3, String("ServerPro::growisofs ").append(track));
    struct stat st;
    bool isDirectory = ::stat(track.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const String& device = blockDevice(writer);

    Process growisofs(getToolPath("growisofs"));
    bool anew = options.blankTOC || options.format;
    growisofs.addArg(isDirectory && !anew && info.blank != 1 ? "-M" : "-Z");
    if (isDirectory)
        growisofs.addArg(device);
    else
        growisofs.addArg(String(device).append("=").append(track));
    growisofs.addArg(anew ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
    if (laserOff(options))
        growisofs.addArg("-dry-run");
    if (c.getActiveBoolean("overburnSupport"))
        growisofs.addArg("-overburn");
    if (options.speed > 0)
        growisofs.addArg("-speed=%d", options.speed);
    if (closesDisc(options, info))
        growisofs.addArg("-dvd-compat");
    if (options.DVDVideo) {
        for (const char* name : {"/VIDEO_TS", "/video_ts"}) {
            String video = String(track).append(name);
            if (::stat(video.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                growisofs.addArg("-dvd-video");
                break;
            }
        }
    }
    setMkisofsEnvironment();
    if (isDirectory) {
        MkisofsInputs in = mkisofsInputsFromConfig(options, track, client.loginName(), jobStart);
        in.holdsWriter = true;
        in.onTheFly = false;
        in.mediumType = info.mediumType.get();
        in.deviceName = device;
        startMkisofs(growisofs, client, in, false);
    } else {
        growisofs.logArgs();
        String log = nextChildLogPath(client);
        growisofs.setLogFile(log.c_str());
        growisofs.start(nullptr, false);
    }

    GrowisofsProgress rules(client, slot, device, client.reloadBeforeVerify());
    bool stoppedWhileClosing = false;
    for (;;) {
        bool timedOut = false;
        const char* line = growisofs.readLineWithin(rules.timeoutSeconds, timedOut);
        if (timedOut) {
            growisofs.stop();
            if (!rules.fixating)
                throw Exception("growisofs timeout");
            // Some drives close the disc without a word for minutes:
            // that silence is no failure.
            stoppedWhileClosing = true;
            break;
        }
        if (line == nullptr)
            break;
        client.sendNamedText("MKISOFS", String(line));
        rules.line(line);
    }
    client.sendNamedText("HINT", String::format(96, "capacity %d %d %d", 2 * info.blocksTotal.load(),
                                                2 * info.blocksCurrent.load(), 2 * info.blocksRemaining.load()));
    logWrite(4, String("blocks0 = ")
                    .append(info.blocksTotal.load())
                    .append(", blocks1 = ")
                    .append(info.blocksCurrent.load())
                    .append(", blocks2 = ")
                    .append(info.blocksRemaining.load()));
    int result = growisofs.getResult();
    if (result == 0)
        return;
    logWrite(1, String("result of growisofs = ").append(result));
    // growisofs exits with 128|errno when it cannot start and with the errno
    // of a later failure: any result but 0 is a disc not written.
    if (stoppedWhileClosing && result != 1)
        return;
    String why = rules.failure();
    if (startsWith(why.c_str(), ":-( unable to open64("))
        throw DeviceBusy(device);
    throw Exception(why);
}

void writeDVD(const EngineContext& engine, ClientChannel& client, int writer, const String& track, time_t jobStart)
{
    WriterStatus& slot = heldSlot(writer);
    const MediumInfo& info = slot.mediumInfo;
    String type = info.mediumType.get();
    if (client.options().format)
        formatDVD(client, writer, true);
    else if (info.blank == 1 && (type.equals("DVD+RW") || type.equals("DVD-RW")))
        formatDVD(client, writer, false);
    for (int run = 1;; ++run) {
        try {
            runGrowisofs(client, writer, track, jobStart);
            return;
        } catch (const DeviceBusy& e) {
            if (run >= openRuns)
                throw;
            logWrite(3, String("growisofs: ").append(e.getMessage()).append(", trying again"));
        }
    }
}

void formatDVD(ClientChannel& client, int writer, bool force)
{
    WriterStatus& slot = heldSlot(writer);
    slot.percentDone = 0;
    slot.state = writerWriting;
    slot.startTime = ::time(nullptr);
    sendProgressWord(client, "dvd-format started");
    logWrite(3, "ServerPro::run_DVDplusRW_format");
    Process format(getToolPath("dvd+rw-format"));
    if (force)
        format.addArg("-force");
    // No -gui: Debian's dvd+rw-format then prints its percentage bare, with
    // no "* formatting" before it. The line it redraws with backspaces
    // reads "* formatting 12.3%" once the reader has applied them.
    format.addArg(blockDevice(writer));
    format.logArgs();
    String log = nextChildLogPath(client);
    format.setLogFile(log.c_str());
    format.start(nullptr, false);
    FormatProgress rules(client, slot);
    readToolLines(format, dvdToolTimeout, "run_DVDplusRW_format timeout", [&](const char* line) {
        client.sendNamedText("MKISOFS", String(line));
        rules.line(line);
    });
    int result = format.getResult();
    if (result != 0)
        logWrite(1, String("result of dvd+rw-format = ").append(result));
    String failure = rules.finish();
    if (!failure.isEmpty())
        throw Exception(failure);
}

FormatProgress::FormatProgress(ClientChannel& c, WriterStatus& s) : client(c), slot(s) {}

void FormatProgress::line(const char* text)
{
    lines.parseLine(text);
    if (lines.lineKind == FormatLines::percentLine) {
        sendPercent(client, lines.percent);
        slot.percentDone = static_cast<int>(lines.percent);
        lastPercent = lines.percent;
    }
}

String FormatProgress::finish()
{
    if (lines.failure.isEmpty() && lines.began && lastPercent < 100) {
        sendPercent(client, 100);
        slot.percentDone = 100;
        lastPercent = 100;
    }
    return lines.failure;
}

void blankDVD(ClientChannel& client, int writer, const char* mode)
{
    WriterStatus& slot = heldSlot(writer);
    MediumInfo& info = slot.mediumInfo;
    const JobOptions& options = client.options();
    slot.percentDone = 0;
    slot.state = writerBlanking;
    info.blocksTotal = dvdBlocks;
    info.blocksCurrent = dvdBlocks;
    slot.startTime = ::time(nullptr);
    sendProgressWord(client, "growisofs started");
    logWrite(3, String("DVDplusRW::run_cdrecordBlank ").append(mode));
    const String& device = blockDevice(writer);
    Process growisofs(getToolPath("growisofs"));
    growisofs.addArg("-Z");
    if (std::strcmp(mode, "all") == 0) {
        growisofs.addArg(String(device).append("=/dev/zero"));
    } else {
        prepareEmptyTree();
        growisofs.addArg(device);
        growisofs.addArg(emptyTree);
    }
    growisofs.addArg("-use-the-force-luke");
    if (laserOff(options))
        growisofs.addArg("-dry-run");
    if (options.speed > 0)
        growisofs.addArg("-speed=%d", options.speed);
    setMkisofsEnvironment();
    growisofs.logArgs();
    String log = nextChildLogPath(client);
    growisofs.setLogFile(log.c_str());
    growisofs.start(nullptr, false);
    GrowisofsLines lines;
    readToolLines(growisofs, dvdToolTimeout, "growisofs timeout", [&](const char* line) {
        client.sendNamedText("MKISOFS", String(line));
        lines.parseLine(line);
        if (lines.lineKind == GrowisofsLines::byteProgress) {
            sendPercent(client, static_cast<double>(lines.percent));
            slot.percentDone = static_cast<int>(lines.percent);
        }
    });
    int result = growisofs.getResult();
    if (result == 0)
        return;
    logWrite(1, String("result of growisofs = ").append(result));
    const String& sad = lines.firstComplaint;
    throw Exception(sad.isEmpty() ? String("growisofs failed") : sad);
}

bool inspectDVD(ClientChannel& client, const JobOptions& options, int writer)
{
    const Config& c = config();
    WriterStatus& slot = writerStatus().slot(writer);
    MediumInfo& info = slot.mediumInfo;
    String program = getToolPath("dvd+rw-mediainfo");
    if (c.getActiveBoolean("simulation") && (program.isEmpty() || ::access(program.c_str(), X_OK) != 0)) {
        // No tool that can see the simulated drives: the client's word.
        if (!options.medium.isEmpty())
            info.mediumType.set(options.medium);
        return options.medium.startsWith("DVD");
    }
    logWrite(3, "ServerPro::run_DVDplusRW_mediainfo");
    Process mediainfo(program);
    String log = nextChildLogPath(client);
    mediainfo.setLogFile(log.c_str());
    mediainfo.addArg(blockDevice(writer));
    mediainfo.logArgs();
    mediainfo.start(nullptr, false);
    MediainfoLines lines;
    readToolLines(mediainfo, dvdToolTimeout, "run_DVDplusRW_mediainfo timeout",
                  [&](const char* line) { lines.parseLine(line); });
    bool dvd = !lines.mediumType.isEmpty();
    if (dvd)
        info.mediumType.set(lines.mediumType);
    if (lines.blank >= 0)
        info.blank = lines.blank;
    int result = mediainfo.getResult();
    if (result != 0)
        logWrite(1, String("result of dvd+rw-mediainfo = ").append(result));
    // dvd+rw-mediainfo cannot tell a CD-R from a CD-RW: that is the ATIP's
    // to say (medium inspection).
    return dvd;
}
