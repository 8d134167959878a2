/*
 * Runs growisofs, dvd+rw-format and dvd+rw-mediainfo and turns their lines into progress for the
 * client, state in the writer's slot, and exceptions. A write may format the disc first, then runs
 * growisofs, again if the drive could not be opened. A tool is set up, started, read, and only
 * then asked for its result; the line parsers remember its complaints, since an exit code does not
 * explain a failure. The slot's medium information links the steps: inspection sets the type and
 * blank state, on which formatting, -M or -Z, and closing later depend.
 */
#include "burn/DVD.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "burn/BurnFailures.h"
#include "burn/EngineContext.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsProgress.h"
#include "burn/Progress.h"
#include "burn/ToolRun.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"

namespace {

constexpr int dvdToolTimeout = 120;
// Replaces the usual limit once a closing line was read, because a drive may stay silent far
// longer while it closes the disc.
constexpr int closingTimeout = 300;
constexpr int openRuns = 3;
const char* const emptyTreeParent = "/tmp/DORizuver";
const char* const emptyTree = "/tmp/DORizuver/blank";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Throws before the slot is touched unless the calling thread holds this very writer. The separate
// test for a negative index keeps a thread without a writer from passing on two equal negative
// numbers.
WriterStatus& heldSlot(const EngineContext& engine, int writer)
{
    if (writer < 0 || engine.writers.ownIndex() != writer)
        throw Exception("Internal error: Has no writer");
    return engine.writers.slot(writer);
}

const String& blockDevice(const EngineContext& engine, int writer) { return engine.settings.writers[writer].rawDevice; }

// Either side can switch the laser off: the job's own option, or the server's setting, which a job
// cannot override.
bool laserOff(const Config& settings, const JobOptions& options) { return options.laserOff || !settings.laser; }

// A write-once DVD is closed as a CD is, unless the job is multisession:
// growisofs leaves a DVD±R open for more sessions without -dvd-compat.
bool closesDisc(const JobOptions& options, const MediumInfo& info)
{
    // The names are compared whole, so "DVD+RW" and "DVD-RW" do not match and a rewritable disc is
    // not given -dvd-compat here.
    String type = info.mediumType.get();
    return options.closeCD && (type.equals("DVD+R") || type.equals("DVD-R"));
}

// growisofs runs the mkisofs named in its environment: MKISOFS in the
// original, GENISOIMAGE in Debian's.
void nameMkisofs(const EngineContext& engine, ToolRun& growisofs)
{
    String path = engine.toolPath("mkisofs");
    for (const char* name : {"MKISOFS", "GENISOIMAGE"})
        growisofs.how().environment.emplace_back(String(name), path);
}

// The empty tree a quick blank writes. It lies in /tmp, where anyone may
// create files: it must be our own directory, closed to others and empty,
// or the "blank" disc would carry what someone else put there.
void prepareEmptyTree()
{
    // The parent comes first because mkdir makes one level only, and because a parent that others
    // could write to would let them swap the directory inside it.
    for (const char* dir : {emptyTreeParent, emptyTree}) {
        // A directory left by an earlier blank is accepted here and has to pass the checks below
        // like a new one.
        if (::mkdir(dir, 0700) != 0 && errno != EEXIST)
            throw Exception(String("cannot create ").append(dir));
        struct stat st;
        // lstat does not follow a symbolic link, so a link planted under this name fails as not
        // being a directory. The mask tests the write bits of group and others: 0755 passes, 0775
        // leaves 020 and is refused.
        if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
            throw Exception(String(dir).append(" is not a private directory of the server"));
    }
    std::vector<String> entries;
    if (!readDirectory(String(emptyTree), entries))
        throw Exception(String("cannot read ").append(emptyTree));
    if (!entries.empty())
        throw Exception(String(emptyTree).append(" is not empty"));
}

// What growisofs is told for a write: the device and the track, whether it
// starts the disc anew, and the job's options.
std::vector<String> growisofsWriteArgs(const Config& c, const JobOptions& options, const MediumInfo& info,
                                       const String& device, const String& track, bool isDirectory)
{
    std::vector<String> args;
    bool anew = options.blankTOC || options.format;
    // -M adds a session and -Z starts the disc from its beginning. Only a directory can be added,
    // and only to a disc not known to be blank when the job asks for neither blanking nor
    // formatting; an image file is written with -Z in every case.
    args.emplace_back(isDirectory && !anew && info.blank != 1 ? "-M" : "-Z");
    // For a directory the device stands alone, and the mkisofs arguments that runGrowisofs appends
    // describe the content. An image is joined to the device in one argument, as in
    // "/dev/sr0=/tmp/a.iso".
    if (isDirectory)
        args.push_back(device);
    else
        args.push_back(String(device).append("=").append(track));
    args.emplace_back(anew ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
    if (laserOff(c, options))
        args.emplace_back("-dry-run");
    if (c.active().overburnSupport)
        args.emplace_back("-overburn");
    if (options.speed > 0)
        args.push_back(String::format(32, "-speed=%d", options.speed));
    if (closesDisc(options, info))
        args.emplace_back("-dvd-compat");
    if (options.DVDVideo) {
        // Both spellings are tried because the file system may distinguish case; the break keeps
        // the option from being given twice. For an image file neither path exists, so the option
        // is left out.
        for (const char* name : {"/VIDEO_TS", "/video_ts"}) {
            String video = String(track).append(name);
            struct stat st;
            if (::stat(video.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                args.emplace_back("-dvd-video");
                break;
            }
        }
    }
    return args;
}

// Reads growisofs's lines into the rules. True when growisofs was stopped
// while it closed the disc: some drives close it without a word for
// minutes, and that silence is no failure.
bool readGrowisofs(ToolRun& growisofs, ClientChannel& client, GrowisofsProgress& rules)
{
    // The limit is passed as a function, not a number, so that the longer one set by rules.line on
    // a closing line takes effect while the same run is still being read. An exception thrown by
    // rules.line leaves through here and ends the reading.
    bool ended = growisofs.readUntilQuiet([&] { return rules.timeoutSeconds; }, nullptr,
                                          [&](const char* line) {
                                              client.sendNamedText("MKISOFS", String(line));
                                              rules.line(line);
                                          });
    if (ended)
        return false;
    // Silence before any closing line means that data was still to be written, so it cannot be
    // taken for a slow close.
    if (!rules.fixating)
        throw ToolTimeout("growisofs timeout");
    return true;
}

void sendDVDCapacity(ClientChannel& client, const MediumInfo& info)
{
    // Blocks hold 2048 bytes, so twice their number is kilobytes: 2295104 blocks are sent as
    // 4590208.
    sendCapacity(client, 2 * info.blocksTotal.load(), 2 * info.blocksCurrent.load(), 2 * info.blocksRemaining.load());
    logWrite(logEvents, String("blocks0 = ")
                            .append(info.blocksTotal.load())
                            .append(", blocks1 = ")
                            .append(info.blocksCurrent.load())
                            .append(", blocks2 = ")
                            .append(info.blocksRemaining.load()));
}

}  // namespace

// The reload flag is kept by reference: line() changes the client's own flag, which outlives this
// run.
GrowisofsProgress::GrowisofsProgress(ClientChannel& c, WriterStatus& s, const String& dev, bool& reload)
    : client(c), slot(s), device(dev), reloadBeforeVerify(reload)
{
}

void GrowisofsProgress::line(const char* text)
{
    MediumInfo& info = slot.mediumInfo;
    lines.parseLine(text);
    // The exception type decides what follows: writeDVD catches DeviceBusy and runs growisofs
    // again, while the plain Exception for a fatal line ends the write at once. Both are thrown
    // before the line can change any progress.
    if (lines.ending == GrowisofsLines::Ending::unableToOpen)
        throw DeviceBusy(device);
    if (lines.ending == GrowisofsLines::Ending::fatalLine)
        throw Exception(lines.endingText);
    // The drive has already read the disc anew, so no further reload is needed before verifying.
    // The parser keeps trayReloaded set, so later lines only repeat this assignment.
    if (lines.trayReloaded)
        reloadBeforeVerify = false;
    switch (lines.lineKind) {
        // One run may print several closing lines, for instance for the session and then the disc;
        // each sets the same state again. From here on readGrowisofs tolerates silence.
        case GrowisofsLines::closing:
            timeoutSeconds = closingTimeout;
            slot.percentDone = 0;
            slot.state = writerFixating;
            fixating = true;
            sendProgressWord(client, "fixating");
            break;
        case GrowisofsLines::sessionOffsets:
            // With 14848 blocks in use, 2295104 - 14848 = 2280256 blocks are left for this
            // session.
            info.blocksCurrent = info.blocksTotal - lines.blocksInUse;
            // A negative value makes the next mkisofs percentage the new zero point, because on an
            // appended session its percentages also cover the blocks already on the disc. Without
            // this line firstPercent stays 0 and the percentages pass unscaled.
            firstPercent = -1;
            // 512 blocks of 2048 bytes make one megabyte, so 14848 blocks are logged as 29 MB.
            logWrite(logConnections, String().append(lines.blocksInUse / 512).append(" MB already in use"));
            break;
        case GrowisofsLines::byteProgress:
            sendPercentDone(client, static_cast<double>(lines.percent));
            notePercent(slot, static_cast<int>(lines.percent));
            // Uses the size of the whole image, not the bytes done so far: this is the room left
            // once the write is complete. An image of 4194304 bytes takes 2048 blocks and leaves
            // 2293056.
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
        // The number counts blocks of 2 KB and is final, so the exact size replaces earlier
        // estimates: 1000 extents give 2000 KB written and 2294104 blocks remaining.
        case MkisofsLines::extentsWritten:
            sendPercentDone(client, 100);
            info.imageKBWritten = static_cast<int>(2 * n);
            info.blocksRemaining = static_cast<int>(info.blocksTotal - n);
            logWrite(logConnections,
                     String("mkisofs extentsWritten = ").append(info.imageKBWritten / 1024).append(" MB"));
            client.sendNamedText("HINT", String::format(48, "KByte %ld", 2 * n));
            break;
        case MkisofsLines::sizeLine:
            client.sendNamedText("HINT", String::format(48, "KByte %ld", 2 * n));
            break;
        case MkisofsLines::percentLine: {
            // Sent as growisofs's own reader has always read it: a float.
            double shown = static_cast<float>(mkisofs.percent);
            // Only the first percentage after a session offset finds a negative value here, and it
            // is then shown as 0.
            if (firstPercent < 0)
                firstPercent = shown;
            // Stretches the rest of the range to 0 to 100: with a first value of 40, a later 70
            // becomes 30 * 100 / 60 = 50. A first value of 100 would divide by zero, so it is
            // shown as it is.
            if (firstPercent < 100)
                shown = (shown - firstPercent) * 100 / (100 - firstPercent);
            sendPercentDone(client, static_cast<double>(shown));
            notePercent(slot, static_cast<int>(shown));
            break;
        }
        default:
            break;
    }
}

void runGrowisofs(const EngineContext& engine, ClientChannel& client, int writer, const String& track, time_t jobStart)
{
    WriterStatus& slot = heldSlot(engine, writer);
    MediumInfo& info = slot.mediumInfo;
    const JobOptions& options = client.options();
    slot.startWriting();
    // Set before any line is read, since the rules subtract from this total; a repeated run
    // thereby also starts from full capacity again instead of the figures of the failed one.
    info.blocksTotal = dvdBlocks;
    info.blocksCurrent = dvdBlocks;
    sendProgressWord(client, "growisofs started");
    logWrite(logCommands, String("ServerPro::growisofs ").append(track));
    struct stat st;
    // A path that cannot be examined counts as an image file, which leaves it to growisofs to
    // report the missing track.
    bool isDirectory = ::stat(track.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const String& device = blockDevice(engine, writer);

    ToolRun growisofs(engine, client, "growisofs");
    // growisofs's own options go in first; the mkisofs arguments for a directory are appended
    // behind them.
    growisofs.args(growisofsWriteArgs(engine.settings, options, info, device, track, isDirectory));
    nameMkisofs(engine, growisofs);
    if (isDirectory) {
        // growisofs hands the mkisofs arguments on, and runs in the tree.
        MkisofsInputs in = mkisofsInputsFromConfig(engine.settings, options, track, client.loginName(), jobStart);
        in.holdsWriter = true;
        in.onTheFly = false;
        in.mediumType = info.mediumType.get();
        in.deviceName = device;
        growisofs.args(buildMkisofsArgList(in));
        growisofs.how().workingDirectory = track;
    }
    growisofs.start();

    GrowisofsProgress rules(client, slot, device, client.reloadBeforeVerify());
    bool stoppedWhileClosing = readGrowisofs(growisofs, client, rules);
    // Sent before the result is looked at, so the client also learns the capacity when growisofs
    // ends with an error; a run ended by an exception from its lines does not get here.
    sendDVDCapacity(client, info);
    int result = growisofs.result();
    if (result == 0)
        return;
    // After a run stopped for silence while closing, a result other than 1 is put down to the stop
    // and the disc counts as written. A result of 1 is still reported as a failure.
    logWrite(logErrors, String("result of growisofs = ").append(result));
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
    WriterStatus& slot = heldSlot(engine, writer);
    const MediumInfo& info = slot.mediumInfo;
    String type = info.mediumType.get();
    // A requested format is forced and applies whatever the disc holds; otherwise only a blank
    // rewritable disc is formatted. Formatting leaves info.blank unchanged, so such a disc is
    // still started with -Z.
    if (client.options().format)
        formatDVD(engine, client, writer, true);
    else if (info.blank == 1 && (type.equals("DVD+RW") || type.equals("DVD-RW")))
        formatDVD(engine, client, writer, false);
    // Only the growisofs run is repeated, not the format. Busy runs 1 and 2 are logged and tried
    // again, and the third passes its DeviceBusy on to the caller; other exceptions leave the loop
    // at once.
    for (int run = 1;; ++run) {
        try {
            runGrowisofs(engine, client, writer, track, jobStart);
            return;
        } catch (const DeviceBusy& e) {
            if (run >= openRuns)
                throw;
            logWrite(logCommands, String("growisofs: ").append(e.getMessage()).append(", trying again"));
        }
    }
}

void formatDVD(const EngineContext& engine, ClientChannel& client, int writer, bool force)
{
    WriterStatus& slot = heldSlot(engine, writer);
    slot.percentDone = 0;
    slot.state = writerWriting;
    slot.startTime = ::time(nullptr);
    sendProgressWord(client, "dvd-format started");
    logWrite(logCommands, "ServerPro::run_DVDplusRW_format");
    ToolRun format(engine, client, "dvd+rw-format");
    if (force)
        format.arg("-force");
    // No -gui: Debian's dvd+rw-format then prints its percentage bare, with
    // no "* formatting" before it. The line it redraws with backspaces
    // reads "* formatting 12.3%" once the reader has applied them.
    format.arg(blockDevice(engine, writer));
    format.start();
    FormatProgress rules(client, slot);
    format.readLines(dvdToolTimeout, "run_DVDplusRW_format timeout", [&](const char* line) {
        client.sendNamedText("MKISOFS", String(line));
        rules.line(line);
    });
    // The result is only logged, because this tool exits with 0 even after a failure; what its
    // lines said decides below.
    int result = format.result();
    if (result != 0)
        logWrite(logErrors, String("result of dvd+rw-format = ").append(result));
    String failure = rules.finish();
    if (!failure.isEmpty())
        throw Exception(failure);
}

FormatProgress::FormatProgress(ClientChannel& c, WriterStatus& s) : client(c), slot(s) {}

void FormatProgress::line(const char* text)
{
    lines.parseLine(text);
    // Spinner lines carry no complete percentage and change nothing, so the last real value stays
    // on show.
    if (lines.lineKind == FormatLines::percentLine) {
        sendPercentDone(client, static_cast<double>(lines.percent));
        slot.percentDone = static_cast<int>(lines.percent);
        lastPercent = lines.percent;
    }
}

String FormatProgress::finish()
{
    // lastPercent starts at -1, so a format that printed no percentage at all also gets its 100,
    // while one that reached 100 itself is not reported twice. Without a "* formatting" line
    // nothing is claimed.
    if (lines.failure.isEmpty() && lines.began && lastPercent < 100) {
        sendPercentDone(client, 100.0);
        slot.percentDone = 100;
        lastPercent = 100;
    }
    return lines.failure;
}

void blankDVD(const EngineContext& engine, ClientChannel& client, int writer, const char* mode)
{
    WriterStatus& slot = heldSlot(engine, writer);
    MediumInfo& info = slot.mediumInfo;
    const JobOptions& options = client.options();
    slot.percentDone = 0;
    slot.state = writerBlanking;
    info.blocksTotal = dvdBlocks;
    info.blocksCurrent = dvdBlocks;
    slot.startTime = ::time(nullptr);
    sendProgressWord(client, "growisofs started");
    logWrite(logCommands, String("DVDplusRW::run_cdrecordBlank ").append(mode));
    const String& device = blockDevice(engine, writer);
    ToolRun growisofs(engine, client, "growisofs");
    growisofs.arg("-Z");
    // Only "all" is compared; "fast", "session" or other words lead to the empty tree, which
    // growisofs takes as a directory argument after the device.
    if (std::strcmp(mode, "all") == 0) {
        growisofs.arg(String(device).append("=/dev/zero"));
    } else {
        prepareEmptyTree();
        growisofs.arg(device);
        growisofs.arg(emptyTree);
    }
    growisofs.arg("-use-the-force-luke");
    if (laserOff(engine.settings, options))
        growisofs.arg("-dry-run");
    if (options.speed > 0)
        growisofs.arg(String::format(32, "-speed=%d", options.speed));
    nameMkisofs(engine, growisofs);
    growisofs.start();
    // The bare parser is used here, without GrowisofsProgress: a fatal line does not throw,
    // growisofs runs to its end, and its exit result decides.
    GrowisofsLines lines;
    growisofs.readLines(dvdToolTimeout, "growisofs timeout", [&](const char* line) {
        client.sendNamedText("MKISOFS", String(line));
        lines.parseLine(line);
        if (lines.lineKind == GrowisofsLines::byteProgress) {
            sendPercentDone(client, static_cast<double>(lines.percent));
            slot.percentDone = static_cast<int>(lines.percent);
        }
    });
    int result = growisofs.result();
    if (result == 0)
        return;
    logWrite(logErrors, String("result of growisofs = ").append(result));
    // The first complaint is preferred because later ones are often just consequences of it; the
    // fixed text serves a run that failed without complaining.
    const String& sad = lines.firstComplaint;
    throw Exception(sad.isEmpty() ? String("growisofs failed") : sad);
}

bool inspectDVD(const EngineContext& engine, ClientChannel& client, const JobOptions& options, int writer)
{
    const Config& c = engine.settings;
    WriterStatus& slot = engine.writers.slot(writer);
    MediumInfo& info = slot.mediumInfo;
    String program = engine.toolPath("dvd+rw-mediainfo");
    if (c.active().simulation && (program.isEmpty() || ::access(program.c_str(), X_OK) != 0)) {
        // No tool that can see the simulated drives: the client's word.
        if (!options.medium.isEmpty())
            info.mediumType.set(options.medium);
        // An empty option gives false and leaves the medium type found earlier in place.
        return options.medium.startsWith("DVD");
    }
    logWrite(logCommands, "ServerPro::run_DVDplusRW_mediainfo");
    ToolRun mediainfo(engine, client, "dvd+rw-mediainfo");
    mediainfo.arg(blockDevice(engine, writer));
    mediainfo.start();
    MediainfoLines lines;
    mediainfo.readLines(dvdToolTimeout, "run_DVDplusRW_mediainfo timeout",
                        [&](const char* line) { lines.parseLine(line); });
    // The parser fills in a type only for the four writable DVD kinds it knows, so a CD, a DVD-RAM
    // or an empty answer counts as no DVD and does not overwrite the stored type.
    bool dvd = !lines.mediumType.isEmpty();
    if (dvd)
        info.mediumType.set(lines.mediumType);
    // -1 means that no "Disc status" line was seen; the earlier value is then kept, not replaced
    // by a guess.
    if (lines.blank >= 0)
        info.blank = lines.blank;
    int result = mediainfo.result();
    if (result != 0)
        logWrite(logErrors, String("result of dvd+rw-mediainfo = ").append(result));
    // dvd+rw-mediainfo cannot tell a CD-R from a CD-RW: that is the ATIP's
    // to say (medium inspection).
    return dvd;
}
