/*
 * Blanks rewritable discs and copies a disc from one drive to another. blankDisc and copyDisc are
 * the ways in: each joins the writer queues, holds its drives, runs the external tool and reports
 * to the client. The WriterStatus slot of a drive carries its state, percentage and medium facts;
 * the line parser fills in those facts while the tool runs, and the steps after it read them.
 * Failures travel as exceptions, and copyDisc records them before passing them on.
 */
#include "burn/CopyBlank.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordArgs.h"
#include "burn/CdrecordRun.h"
#include "burn/DVD.h"
#include "burn/EngineContext.h"
#include "burn/JobRecording.h"
#include "burn/MediumInspection.h"
#include "burn/Progress.h"
#include "burn/Reservation.h"
#include "burn/ToolRun.h"
#include "burn/Verify.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"
#include "scheduling/WriterQueues.h"

namespace {

void appendWords(Process& p, const String& words)
{
    for (const String& word : splitWords(words.c_str()))
        p.addArg(word);
}

int speedOption(const ClientChannel& client, const Config& c)
{
    int speed = const_cast<ClientChannel&>(client).options().speed;
    // A speed of 0 or less from the client means that the configured default applies.
    return speed > 0 ? speed : c.active().defaultSpeed;
}

// The builder's list without its dev=: a CdrecordRun has that first already.
std::vector<String> withoutDevice(std::vector<String> args)
{
    // The list must hold at least its device entry, since erasing from an empty vector is
    // undefined.
    args.erase(args.begin());
    return args;
}

std::shared_ptr<WriterQueues> queuesOrThrow(const EngineContext& engine)
{
    std::shared_ptr<WriterQueues> queues = engine.queues;
    if (!queues)
        throw Exception("Internal error: no writer queues");
    return queues;
}

}  // namespace

const char* blankModeOf(const String& arguments)
{
    // Blanks around both the text and the mode make only whole words match: "speed=4 fast" gives
    // "fast", while "fastest" gives "help". The modes are tried in the order listed, so "session
    // all" gives "all".
    String text = String(" ").append(arguments).append(" ");
    for (const char* mode : {"all", "fast", "session"})
        if (text.indexOf(String(" ").append(mode).append(" ").c_str()) >= 0)
            return mode;
    return "help";
}

double estimatedBlankPercent(const char* mode, int speed, int blocksTotal, long elapsedSeconds)
{
    // The speed is a divisor below, and it may still be 0 while the tool has not reported one.
    speed = std::max(speed, 1);
    long expected;
    // For "fast" at speed 4, 240 / 4 + 9 is 69 seconds. A full blank of 360000 blocks at speed 4
    // takes 360000 / 75 / 4 + 9, or 1209. Without a known size the guess is 4800 whatever the
    // speed.
    if (std::strstr(mode, "fast") != nullptr)
        expected = 240 / speed + 9;
    else if (blocksTotal > 0)
        expected = blocksTotal / 75 / speed + 9;
    else
        expected = 4800;
    // A fifth is added as a margin: 69 seconds become 82, so 41 seconds of blanking show as 50
    // percent.
    expected = expected * 12 / 10;
    double percent = elapsedSeconds * 100.0 / static_cast<double>(expected);
    // The estimate stops at 99, since 100 is sent only after the tool has ended well.
    return std::min(percent, 99.0);
}

void runCdrecordBlank(const EngineContext& engine, ClientChannel& client, int writer, const char* mode)
{
    WriterStatus& slot = engine.writers.slot(writer);
    MediumInfo& info = slot.mediumInfo;
    slot.percentDone = 0;
    slot.state = writerBlanking;
    logWrite(logCommands, "Server::run_cdrecordBlank");
    CdrecordInputs in = cdrecordInputsFromConfig(engine.settings, client.options(), "", false);
    in.job = CdrecordInputs::Job::blank;
    in.blankMode = mode;
    // Passing info lets the parser store the speed the tool reports, which the estimate below
    // reads afresh each time.
    CdrecordRun cdrecord(engine, client, writer, &info);
    cdrecord.args(withoutDevice(buildCdrecordArgList(in)));
    cdrecord.start();
    // Taken after the start, so that the time spent preparing the run does not count as blanking.
    time_t start = ::time(nullptr);
    // cdrecord says nothing while it blanks: each second of silence
    // brings the estimate up.
    cdrecord.readUntilQuiet([] { return 1; },
                            [&] {
                                double percent =
                                    estimatedBlankPercent(mode, info.speed, info.blocksTotal, ::time(nullptr) - start);
                                sendPercentDone(client, percent);
                                slot.percentDone = static_cast<int>(percent);
                                return true;
                            },
                            [&](const char* line) { client.sendNamedText("CDRECORD", String(line)); });
    if (cdrecord.result() != 0) {
        // The drive only says that the command does not fit the disc.
        if (std::strcmp(mode, "help") != 0 && info.mediumType.get().equals("CD-R") && info.erasable == 0)
            throw Exception("A CD-R cannot be blanked.");
        cdrecord.throwFailure();
    }
    // blank=help only lists the modes: the disc is as it was.
    if (std::strcmp(mode, "help") == 0)
        throw Exception("blank: all, fast or session?");
    sendPercentDone(client, 100.0);
    slot.percentDone = 100;
    // Reached only after a real blanking: a failed run and the mode "help" have both left by an
    // exception, with the flag unchanged.
    info.blank = 1;
}

namespace {

bool isDVDBlank(const String& medium) { return medium.equals("DVD-RW") || medium.equals("DVD+RW"); }

}  // namespace

void blankMedium(const EngineContext& engine, ClientChannel& client, int writer, const char* mode)
{
    // The medium named in the client's options decides, not what an inspection found in the drive.
    if (isDVDBlank(client.options().medium))
        blankDVD(engine, client, writer, mode);
    else
        runCdrecordBlank(engine, client, writer, mode);
}

void blankDisc(const EngineContext& engine, ClientChannel& client, const String& arguments)
{
    // The local pointer keeps the queues alive for the hold, which gets them by reference;
    // declared first, it is destroyed last.
    std::shared_ptr<WriterQueues> queues = queuesOrThrow(engine);
    const JobOptions& options = client.options();
    int id = client.number();
    // The client's number is its place in the queue, so it has to join before the hold can take a
    // writer under that number.
    queues->join(id, options.medium.c_str(), options.speed, options.writer.c_str());
    WriterHold hold(engine, client, *queues, id);
    // A disc to blank is no blank one: no writer is preferred.
    int writer = hold.take(false);
    engine.writers.slot(writer).startTime = ::time(nullptr);
    const char* mode = blankModeOf(arguments);
    waitForMedium(engine, client, !isDVDBlank(client.options().medium));
    {
        // The block ends this inspection before the blanking starts. What it read describes the
        // old contents, so a second inspection reads the table of contents again afterwards.
        MediumInspection inspection(engine, client, client.options());
        inspection.atip();
        inspection.readTOC();
    }
    sendProgressWord(client, "cdrecord started");
    blankMedium(engine, client, writer, mode);
    // Set here for both ways of blanking, whatever blankDVD has left in the slot.
    engine.writers.slot(writer).percentDone = 100;
    MediumInspection inspection(engine, client, client.options());
    inspection.readTOC();
    // The tray may open only after the table of contents has been read, as that needs the disc
    // inside.
    if (engine.settings.active().ejectOnDone)
        inspection.eject();
    logWrite(logCommands, "cdrecord success");
}

namespace {

// The reader and the writer of one burnCopy command.
struct CopyJob {
    // Both drive numbers stay -1 until copyDisc has its holds. They index the settings and the
    // slots, so the functions below must not be called before that.
    const EngineContext& engine;
    ClientChannel& client;
    int reader = -1;
    int writer = -1;
    time_t start = 0;
};

const char* deviceOf(const CopyJob& job, int index) { return job.engine.settings.writers[index].toolDevice().c_str(); }

void runCdrdaoCopy(CopyJob& job)
{
    WriterStatus& slot = job.engine.writers.slot(job.writer);
    slot.startWriting();
    logWrite(logCommands, "Server::run_cdrdaoCopy");
    const Config& c = job.engine.settings;
    const JobOptions& options = job.client.options();
    Cdrdao cdrdao(job.engine.toolPath("cdrdao"), &slot.mediumInfo);
    cdrdao.addArg("copy");
    cdrdao.addArg("-n");
    cdrdao.addArg("--on-the-fly");
    // The configured words become separate arguments and go in ahead of the options set below.
    appendWords(cdrdao, c.active().cdrdaoArgs);
    // Either side can turn the laser off: the client for this job or the configuration for all of
    // them.
    if (options.laserOff || !c.laser)
        cdrdao.addArg("--simulate");
    cdrdao.addArg("--speed");
    cdrdao.addArg("%d", speedOption(job.client, c));
    cdrdao.addArg("-v");
    cdrdao.addArg("2");
    cdrdao.addArg("--source-device");
    // The device goes through "%s" because addArg takes a format, in which a percent sign in the
    // name would be misread.
    cdrdao.addArg("%s", deviceOf(job, job.reader));
    cdrdao.addArg("--device");
    cdrdao.addArg("%s", deviceOf(job, job.writer));
    ToolRun run(job.client, cdrdao);
    run.start();
    run.readLines([&](const char* line) { reportCdrdaoLine(job.client, slot, cdrdao.lines, line); });
    // cdrdao names what went wrong on its ERROR lines; a copy it did not
    // finish is no copy.
    int result = run.result();
    if (result != 0) {
        logWrite(logErrors, String("result of cdrdao = ").append(result));
        // Without an ERROR line the text is empty, and a general message takes its place.
        const String& error = cdrdao.lines.error;
        throw Exception(error.isEmpty() ? String("cdrdao copy failed") : error);
    }
}

// cdrecord copies the ISO file system of the master's first track; an
// audio track has none (wodim finds no size to copy): such a master needs
// cdrdao. The control field of the TOC lines says what a track is.
bool masterStartsWithAudio(CopyJob& job)
{
    // No MediumInfo is given, so the run's facts stay in toc.lines and the slots of the drives are
    // not changed by it.
    CdrecordRun toc(job.engine, job.client, job.reader, nullptr);
    toc.arg("-toc");
    toc.how().logArgs = false;
    toc.start();
    // The caller has nothing to do with the lines; the parser has already taken the control field
    // from them.
    toc.readLines([](const char*) {});
    // The result is not looked at: if no track line could be read the control stays -1, the answer
    // is false and the copy is tried.
    toc.result();
    int control = toc.lines.firstTrackControl;
    // Bit 4 marks a data track. A control of 4 gives false, 0 or 2 gives true, and -1 for an
    // unread field gives false.
    return control >= 0 && (control & 4) == 0;
}

void runCdrecordCopy(CopyJob& job)
{
    // Asked before the writer's slot is set to writing, so a refused master leaves its state and
    // percentage alone.
    if (masterStartsWithAudio(job))
        throw Exception("the master is an audio CD: it can only be copied with cdrdao");
    WriterStatus& slot = job.engine.writers.slot(job.writer);
    MediumInfo& info = slot.mediumInfo;
    slot.startTime = ::time(nullptr);
    slot.percentDone = 0;
    slot.state = writerWriting;
    logWrite(logCommands, "Server::run_cdrecordCopy");
    CdrecordInputs in = cdrecordInputsFromConfig(job.engine.settings, job.client.options(), "", slot.burnFree);
    in.job = CdrecordInputs::Job::copy;
    in.copySource = job.engine.settings.writers[job.reader].rawDevice;
    CdrecordRun cdrecord(job.engine, job.client, job.writer, &info);
    cdrecord.args(withoutDevice(buildCdrecordArgList(in)));
    cdrecord.start();
    cdrecord.readLines([&](const char* line) { reportCdrecordLine(job.client, slot, cdrecord.lines, line); });
    if (cdrecord.result() != 0)
        cdrecord.throwFailure();
    // The parser sets closed while the tool runs, from "single session" in its start line, so it
    // is read only after the run.
    if (info.closed)
        sendProgressWord(job.client, "CD was closed");
}

// An open tray cannot be read: the master the user put in is pulled in
// first, and a reader without a disc fails the copy before the writer is
// touched.
void loadMaster(CopyJob& job)
{
    MediumInspection reader(job.engine, job.client, job.client.options(), job.reader);
    reader.load();
    // Drives are counted from 0 inside and from 1 for the user: index 0 is named as drive No. 1.
    if (reader.noDisc(false) != 0)
        throw Exception(String("no master CD in the drive No. ").append(job.reader + 1));
}

void copyOnce(CopyJob& job, int number, int copies)
{
    const Config& c = job.engine.settings;
    WriterStatus& readerSlot = job.engine.writers.slot(job.reader);
    waitForMedium(job.engine, job.client, true);
    // The target is blanked before the master is loaded, so a failed blanking ends the copy before
    // the reader is used.
    if (job.client.options().blankTOC) {
        sendProgressWord(job.client, "blanking TOC");
        blankMedium(job.engine, job.client, job.writer, "fast");
    }
    loadMaster(job);
    sendProgressWord(job.client, "cdrecord started");
    // The reader shows as reading only while the tool runs. If the tool fails, the line that
    // resets it below is skipped and copyDisc resets it instead.
    readerSlot.state = writerReading;
    readerSlot.percentDone = 0;
    bool cdrdao = c.active().cdrdao;
    if (cdrdao)
        runCdrdaoCopy(job);
    else
        runCdrecordCopy(job);
    readerSlot.state = writerReserved;
    const MediumInfo& info = job.engine.writers.slot(job.writer).mediumInfo;
    // cdrecord copies the master's ISO file system, so a cdrecord copy is
    // always data; cdrdao says what the first track was.
    if (job.client.options().verify && (!cdrdao || info.dataTrack))
        verifyWrite(job.engine, job.client, job.writer, c.writers[job.reader].rawDevice);
    recordJob(job.engine, job.client, job.writer, "C", "OK");
    MediumInspection(job.engine, job.client, job.client.options()).eject();
    // The number is logged only when several copies were asked for.
    if (copies > 1)
        logWrite(logCommands, String("cdrecord success (copy ").append(number).append(")"));
    else
        logWrite(logCommands, "cdrecord success");
}

}  // namespace

void copyDisc(const EngineContext& engine, ClientChannel& client)
{
    std::shared_ptr<WriterQueues> queues = queuesOrThrow(engine);
    const JobOptions& options = client.options();
    CopyJob job{engine, client};
    job.start = ::time(nullptr);
    int writerId = client.number();
    // One client needs two places in the queues. The negated number gives the reader its own:
    // client 17 waits as -17 for the reader and as 17 for the writer.
    int readerId = -writerId;
    queues->join(readerId, "CD", 1);
    // The reader is held before the writer is asked for and stays held through all copies. On
    // leaving, by return or by exception, the holds end in reverse order, the writer's first.
    WriterHold readerHold(engine, client, *queues, readerId);
    job.reader = readerHold.take();
    // Opens the reader for the master; loadMaster pulls it in again once the writer has its disc.
    MediumInspection(engine, client, options, job.reader).ejectOnly();
    queues->join(writerId, options.medium.c_str(), options.speed, options.writer.c_str());
    WriterHold writerHold(engine, client, *queues, writerId);
    job.writer = writerHold.take();
    // Both slots get the time at which the command began, so the wait for the drives is included.
    engine.writers.slot(job.writer).startTime = job.start;
    engine.writers.slot(job.reader).startTime = job.start;
    client.sendNamedText("INFO", String("Please insert the master CD into the drive No. ")
                                     .append(job.reader + 1)
                                     .append(" (")
                                     .append(engine.settings.writers[job.reader].displayName)
                                     .append(")"));
    int copies = options.copies;
    // Each round waits for a new disc and checks the master again. A count of 0 makes no copy and
    // only ejects the reader.
    for (int n = 1; n <= copies; ++n) {
        try {
            copyOnce(job, n, copies);
        } catch (const Exception& e) {
            // The exception may have left copyOnce while the reader was marked as reading.
            engine.writers.slot(job.reader).state = writerReserved;
            try {
                // A failed write may have changed the disc, so its table of contents is read
                // again. An error in that reading is dropped, since the one to report is the
                // failure of the copy.
                MediumInspection(engine, client, client.options()).readTOC();
            } catch (const Exception&) {
            }
            recordJob(engine, client, job.writer, "C", e.getMessage());
            Log::process().markError(
                String("copy on writer ").append(job.writer + 1).append(" failed: ").append(e.getMessage()));
            // Passes the original exception on, which also gives up the remaining copies; the
            // inner handler has ended by then, so it is the copy's error that is thrown.
            throw;
        }
    }
    // Reached when all copies are done, so the master stays in the reader between them and comes
    // out at the end.
    MediumInspection(engine, client, client.options(), job.reader).ejectOnly();
}
