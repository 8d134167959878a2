#include "burn/BurnSession.h"

#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/InputStream.h"
#include "base/JobRecord.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "base/Wiring.h"
#include "burn/BurnControl.h"
#include "burn/BurnFailures.h"
#include "burn/Cdrecord.h"
#include "burn/CopyWorkers.h"
#include "burn/CopyBlank.h"
#include "burn/DVD.h"
#include "burn/EngineContext.h"
#include "burn/JobRecording.h"
#include "burn/LoadedWriter.h"
#include "burn/CdrecordArgs.h"
#include "burn/CdrecordRun.h"
#include "burn/MediumInspection.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsProgress.h"
#include "burn/Progress.h"
#include "burn/Reservation.h"
#include "burn/ToolRun.h"
#include "burn/Verify.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"
#include "scheduling/WriterQueues.h"
#include "store/Session.h"

namespace {

// Seconds a fixation may stay silent (DORizuverFixationSilence for tests).
int fixationSilenceLimit() { return positiveFromEnvironment("DORizuverFixationSilence", 600); }
constexpr int maxWorkers = 10;
// How long the connection's thread waits at a time for its client while the
// other copies run, between two reports of the writers' states; a copy's end
// ends the wait at once.
constexpr int clientWaitMilliseconds = 1000;

// One burnSession command with all its copies. Workers share it.
struct BurnJob {
    EngineContext engine;
    // Only a reference, so burnSession must not return while a worker may still use the job.
    ClientChannel& client;
    std::shared_ptr<WriterQueues> queues;
    std::vector<String> tracks;  // in session order
    bool directory = false;      // a data session built by mkisofs
    String kind;                 // "S", "A", "I" for the records
    time_t start = 0;
    int copiesOption = 1;

    // Set when the client cancelled the job (BurnControl::watchJob): no
    // thread takes another copy, and the waiting ones give up.
    std::atomic<bool> cancelled{false};

    // The writers the copies took, and what was seen in the free ones.
    JobWriters writers;
    // The threads of the copies beside the connection's own.
    CopyWorkers workers;

    std::mutex copiesLock;
    int copiesLeft = 0;
    int copiesDone = 0;
    String firstFailure;  // the message of the first writer that failed
    bool failed = false;
    // With retrySpoiledCopies: how many more discs the job may spoil and
    // burn again, and how many it spoiled (told in the reply).
    bool burnsAgain = false;
    int retriesLeft = 0;
    int spoiledDiscs = 0;

    BurnJob(const EngineContext& e, ClientChannel& c) : engine(e), client(c) {}

    bool takeCopy()
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        if (copiesLeft <= 0 || cancelled)
            return false;
        --copiesLeft;
        return true;
    }
    int countDone()
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        return ++copiesDone;
    }
    // A copy failed; true when it is to be burned again: its disc was
    // spoiled and a retry is left. It is counted back among the copies
    // left, for whichever writer of the job takes it.
    bool burnAgain(bool spoiled)
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        if (!spoiled || !burnsAgain)
            return false;
        ++spoiledDiscs;
        if (retriesLeft <= 0 || cancelled)
            return false;
        --retriesLeft;
        ++copiesLeft;
        return true;
    }
    void noteFailure(const String& message)
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        if (!failed)
            firstFailure = message;
        failed = true;
    }
    // After every writer is done: the failure the client is told of, or ""
    // when every copy was written. A single copy fails with its own message.
    // When spoiled discs were burned again, the count of them follows.
    String outcome()
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        int missing = copiesOption - copiesDone;
        if (missing <= 0)
            return "";
        String text = failed ? firstFailure : String("not written");
        if (copiesOption > 1)
            text = String().append(missing).append(" of ").append(copiesOption).append(" copies failed: ").append(text);
        if (spoiledDiscs > 0)
            text.append(" (").append(spoiledText()).append(")");
        return text;
    }
    // The success reply's text.
    String successText()
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        String text("cdrecord success");
        if (spoiledDiscs > 0)
            text.append(": ")
                .append(copiesDone)
                .append(copiesDone == 1 ? " copy" : " copies")
                .append(" made, ")
                .append(spoiledText());
        return text;
    }
    bool spoiledAny()
    {
        std::lock_guard<std::mutex> guard(copiesLock);
        return spoiledDiscs > 0;
    }

private:
    String spoiledText() const
    {
        return String().append(spoiledDiscs).append(spoiledDiscs == 1 ? " disc" : " discs").append(" spoiled");
    }
};

// While the job runs, a cancel from the client reaches all its copies.
struct JobWatch {
    BurnControl& control;
    ClientChannel& client;
    JobWatch(BurnControl& b, ClientChannel& c, std::atomic<bool>& cancelled) : control(b), client(c)
    {
        control.watchJob(c, cancelled);
    }
    ~JobWatch() { control.unwatchJob(client); }
    JobWatch(const JobWatch&) = delete;
    JobWatch& operator=(const JobWatch&) = delete;
};

void recordJob(BurnJob& job, int writer, const String& kind, const String& result)
{
    ::recordJob(job.engine, job.client, writer, kind, result);
}

// Gives mkisofs the real-time class so that cdrecord's buffer never runs dry;
// where the server may not do that itself the helper program does it.
void raiseScheduling(const Config& settings, pid_t pid)
{
    struct sched_param param = {};
    param.sched_priority = 97;
    if (::sched_setscheduler(pid, SCHED_RR, &param) == 0)
        return;
    String helper = settings.active().setSchedulerPath;
    Process setScheduler(helper);
    setScheduler.addArg("%d", static_cast<int>(pid));
    setScheduler.addArg("RR");
    setScheduler.addArg("97");
    if (setScheduler.run() != 0)
        logWrite(logConnections, String("Cannot set mkisofs scheduler to RR ").append(97));
}

MkisofsInputs writerMkisofsInputs(BurnJob& job, int writer)
{
    MkisofsInputs in = mkisofsInputsFromConfig(job.engine.settings, job.client.options(), job.tracks[0],
                                               job.client.loginName(), job.start);
    const WriterStatus& slot = job.engine.writers.slot(writer);
    const WriterRecord& record = job.engine.settings.writers[writer];
    in.holdsWriter = true;
    in.mediumType = slot.mediumInfo.mediumType.get();
    in.lastSessionStart = slot.mediumInfo.lastSessionStart;
    in.nextSessionStart = slot.mediumInfo.nextSessionStart;
    in.imageFile = record.imageFile;
    in.deviceName = record.rawDevice;
    return in;
}

// Reads the multisession addresses first when a further session may follow.
void prepareMultisession(BurnJob& job, int writer)
{
    WriterStatus& slot = job.engine.writers.slot(writer);
    MediumInfo& info = slot.mediumInfo;
    if (info.blank != 1 && (info.lastSessionStart < 0 || info.nextSessionStart < 0) &&
        info.mediumType.get().startsWith("CD-R"))
        MediumInspection(job.engine, job.client, job.client.options()).msinfo();
}

// The settings' mkisofs for the job on `writer`, with its arguments, to be
// started in the session directory.
void prepareMkisofs(ToolRun& mkisofs, const MkisofsInputs& in)
{
    mkisofs.args(buildMkisofsArgList(in));
    mkisofs.how().workingDirectory = in.sessionDir;
}

// Builds the image file, or only measures it when cdrecord reads it on the fly.
void runMkisofs(BurnJob& job, int writer)
{
    WriterStatus& slot = job.engine.writers.slot(writer);
    slot.state = writerCreatingImage;
    slot.percentDone = 0;
    logWrite(logConnections, String("Server::run_mkisofs ").append(job.tracks[0]));
    prepareMultisession(job, writer);
    MkisofsInputs in = writerMkisofsInputs(job, writer);
    ToolRun mkisofs(job.engine, job.client, "mkisofs");
    if (in.onTheFly)
        mkisofs.arg("-print-size");
    prepareMkisofs(mkisofs, in);
    mkisofs.how().separateStderr = in.onTheFly && in.mediumType.startsWith("CD-R");
    mkisofs.start();
    MkisofsProgress progress(job.client, false);
    mkisofs.readLines(job.engine.silence.mkisofs, "mkisofs timeout", [&](const char* line) {
        progress.line(line);
        notePercent(slot, progress.percentDone);
    });
    if (mkisofs.result() != 0)
        throw Exception("can't make CD-image");
    if (progress.imageSectors >= 0)
        slot.mediumInfo.imageSectors = static_cast<int>(progress.imageSectors);
    if (progress.imageKBWritten > 0)
        slot.mediumInfo.imageKBWritten = static_cast<int>(progress.imageKBWritten);
}

// What the cdrecord line of the write on `writer` depends on.
CdrecordInputs writeInputs(BurnJob& job, int writer)
{
    const Config& c = job.engine.settings;
    const WriterStatus& slot = job.engine.writers.slot(writer);
    CdrecordInputs in =
        cdrecordInputsFromConfig(c, job.client.options(), c.writers[writer].toolDevice(), slot.burnFree);
    in.directory = job.directory;
    in.tracks = job.tracks;
    in.onTheFly = job.directory && c.imageOnTheFly;
    in.imageSectors = slot.mediumInfo.imageSectors;
    in.imageFile = c.writers[writer].imageFile;
    return in;
}

// On the fly: mkisofs writes the image into cdrecord's standard input.
std::unique_ptr<ToolRun> startImageOnTheFly(BurnJob& job, int writer)
{
    auto mkisofs = std::make_unique<ToolRun>(job.engine, job.client, "mkisofs");
    prepareMkisofs(*mkisofs, writerMkisofsInputs(job, writer));
    mkisofs->how().separateStderr = true;
    mkisofs->start();
    raiseScheduling(job.engine.settings, mkisofs->tool().pid());
    return mkisofs;
}

// Reads cdrecord's lines to the end. While it fixates it prints nothing:
// each second of that silence counts towards the fixation's progress, up to
// the fixation's own limit; any other silence of the full limit is a
// time-out. An image made on the fly is watched beside, until the fixation,
// so that mkisofs never stalls on its messages.
void readCdrecord(BurnJob& job, WriterStatus& slot, CdrecordRun& cdrecord, ToolRun* mkisofs)
{
    if (mkisofs != nullptr)
        cdrecord.readBeside(
            mkisofs->tool(), [](const char* text) { Log::process().debug("imageOTF", "mkisofs %s", text); },
            [&] { return !cdrecord.lines.fixating; });
    int silent = 0;
    const int silenceLimit = fixationSilenceLimit();
    bool ended = cdrecord.readUntilQuiet(
        // Also once the expected fixation time has passed: the limit counts
        // the seconds without output, which only a short wait can tell.
        [&] { return cdrecord.lines.fixating ? 1 : job.engine.silence.cdrecord; },
        [&] {
            if (!cdrecord.lines.fixating || ++silent > silenceLimit)
                return false;
            reportFixationProgress(job.client, slot, cdrecord.lines, silent);
            return true;
        },
        [&](const char* line) {
            silent = 0;
            reportCdrecordLine(job.client, slot, cdrecord.lines, line);
        });
    if (!ended)
        throw ToolTimeout("cdrecord timeout");
}

void runCdrecord(BurnJob& job, int writer)
{
    WriterStatus& slot = job.engine.writers.slot(writer);
    MediumInfo& info = slot.mediumInfo;
    slot.startWriting();
    logWrite(logCommands, "Server::run_cdrecord2");

    CdrecordInputs in = writeInputs(job, writer);
    CdrecordRun cdrecord(job.engine, job.client, writer, &info);
    cdrecord.lines.overburn = in.options.overburn != 0;
    std::vector<String> args = buildCdrecordArgList(in);
    args.erase(args.begin());  // dev= is the run's own first argument
    cdrecord.args(args);
    std::unique_ptr<ToolRun> mkisofs;
    if (in.onTheFly) {
        mkisofs = startImageOnTheFly(job, writer);
        cdrecord.how().stdinFd = mkisofs->tool().takeOutput();
    }
    cdrecord.start();
    readCdrecord(job, slot, cdrecord, mkisofs.get());
    int result = cdrecord.result();
    // cdrecord is done with the image; a mkisofs that still writes is
    // stopped rather than waited for.
    if (mkisofs && mkisofs->tool().waitWithin(2000) < 0)
        mkisofs->tool().stop();
    if (result == 0) {
        if (info.closed)
            sendProgressWord(job.client, "CD was closed");
        return;
    }
    cdrecord.throwFailure();
}

void writeCD(BurnJob& job, int writer)
{
    try {
        runCdrecord(job, writer);
    } catch (const RestartWithoutMulti&) {
        job.client.options().closeCD = 1;
        if (job.directory && !job.engine.settings.imageOnTheFly)
            runMkisofs(job, writer);  // the image must not continue the old session
        runCdrecord(job, writer);
    }
}

void blankTOC(BurnJob& job, int writer)
{
    sendProgressWord(job.client, "blanking TOC");
    runCdrecordBlank(job.engine, job.client, writer, "fast");
}

// Whether a copy that failed in this state of its writer spoiled its disc:
// the drive had begun to write it (a write error, a fixation that failed, a
// verification that found differences). Failures before that leave the disc
// as it was, or say nothing about it.
bool discSpoiled(int state, int percentDone)
{
    return state == writerFixating || state == writerVerifying || (state == writerWriting && percentDone > 0);
}

// Writes the copy the thread took before it waited for the writer, then
// further ones while any are left. jobDisc tells whether the drive holds a
// disc this job took and has not ejected. A copy whose disc was spoiled and
// that is burned again ends the loop without a failure: the writer leaves
// the job, and the copy goes to whichever suitable writer comes first.
void burnCopies(BurnJob& job, int writer, bool& jobDisc)
{
    const Config& c = job.engine.settings;
    do {
        String kind = job.kind;
        try {
            // A DVD takes one data or image track.
            waitForMedium(job.engine, job.client, job.kind.equals("A") || job.tracks.size() > 1);
            jobDisc = true;
            WriterStatus& slot = job.engine.writers.slot(writer);
            if (slot.mediumInfo.mediumType.get().startsWith("DVD")) {
                kind.append("D");
                writeDVD(job.engine, job.client, writer, job.tracks[0], job.start);
            } else {
                if (job.client.options().blankTOC)
                    blankTOC(job, writer);
                if (job.directory) {
                    sendProgressWord(job.client, "making image");
                    runMkisofs(job, writer);
                    sendProgressWord(job.client, "image ready");
                }
                sendProgressWord(job.client, "cdrecord started");
                writeCD(job, writer);
            }
            if (job.client.options().verify)
                verifyWrite(job.engine, job.client, writer, job.tracks[0]);
            recordJob(job, writer, kind, "OK");
            if (c.active().ejectOnDone) {
                MediumInspection(job.engine, job.client, job.client.options()).eject();
                jobDisc = false;
            }
            int n = job.countDone();
            if (job.copiesOption > 1)
                logWrite(logCommands, String("cdrecord success (copy ").append(n).append(")"));
            else
                logWrite(logCommands, "cdrecord success");
        } catch (const Exception& e) {
            const WriterStatus& slot = job.engine.writers.slot(writer);
            bool spoiled = discSpoiled(slot.state, static_cast<int>(slot.percentDone));
            try {
                MediumInspection(job.engine, job.client, job.client.options()).readTOC();
            } catch (const Exception&) {
            }
            recordJob(job, writer, kind, e.getMessage());
            Log::process().markError(
                String("copy on writer ").append(writer + 1).append(" failed: ").append(e.getMessage()));
            if (job.burnAgain(spoiled)) {
                logWrite(logConnections,
                         String("copy on writer ").append(writer + 1).append(" spoiled its disc: burned again"));
                return;
            }
            throw;
        }
    } while (job.takeCopy());
}

void burnJob(BurnJob& job, int writer)
{
    WriterStatus& slot = job.engine.writers.slot(writer);
    slot.startTime = ::time(nullptr);
    std::exception_ptr failure;
    bool jobDisc = false;
    try {
        burnCopies(job, writer, jobDisc);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Only the disc of a copy that failed is still to go: after an eject
        // the drive may hold the next blank of a loader.
        MediumInspection inspection(job.engine, job.client, job.client.options());
        if (jobDisc && job.engine.settings.active().ejectOnDone && inspection.noDisc(false) == 0)
            inspection.eject();
    } catch (const Exception& e) {
        logWrite(logCommands, String("after the job: ").append(e.getMessage()));
    }
    releaseImageFile(job.engine.settings, writer);
    if (failure)
        std::rethrow_exception(failure);
}

// Takes a copy for the calling thread and enters the job number into the
// writer queues for it: a copy is counted out before its writer is waited
// for, so that a thread done early finds none left that another thread
// still waits to write. False when no copy is left.
bool enterQueues(BurnJob& job, int jobNumber)
{
    if (!job.takeCopy())
        return false;
    const JobOptions& options = job.client.options();
    try {
        job.queues->join(jobNumber, options.medium.c_str(), options.speed, options.writer.c_str());
    } catch (const Exception& e) {
        job.noteFailure(e.getMessage());
        throw;
    }
    return true;
}

// With the job number in the queues (enterQueues): waits for a writer and
// writes on it.
void burnOnWriter(BurnJob& job, int jobNumber);

// A thread's copies: the one it took, and then, as long as copies are left
// (a spoiled one to burn again), one more each time on the writer it waits
// for anew.
void burnWhileCopiesLeft(BurnJob& job, int jobNumber, bool queued)
{
    while (queued) {
        burnOnWriter(job, jobNumber);
        queued = enterQueues(job, jobNumber);
    }
}

void burnOnWriter(BurnJob& job, int jobNumber)
{
    WriterHold hold(job.engine, job.client, *job.queues, jobNumber);
    try {
        burnJob(job, hold.take(true, &job.writers));
    } catch (const Exception& e) {
        job.noteFailure(e.getMessage());
        throw;
    } catch (...) {
        job.noteFailure("Internal error");
        throw;
    }
}

// The connection's thread, done with its own copies, waits for the other
// writers; the end of the last one ends the wait at once. It alone reads
// the client meanwhile: a cancel ends the copies that still wait, a line
// for one of the writers goes to its copy.
void waitForWorkers(BurnControl& control, ClientChannel& client, CopyWorkers& workers)
{
    // Once the job is cancelled (or the client gone) there is nothing more
    // to read for it.
    bool cancelled = false;
    while (workers.running() > 0) {
        if (cancelled || !client.sending() || client.input() == nullptr || currentThreadId() != client.ownerThread()) {
            workers.waitAllEnded();
            return;
        }
        // The client sees every writer's state while it waits, as it does
        // while its job waits in the queue; the wait ends with a line of the
        // client, a worker's end or the next report's time.
        control.reportWriterStates(client);
        if (client.input()->available(clientWaitMilliseconds, workers.wakeFd()))
            cancelled = control.filterCancel(client, true);
        workers.clearWake();
    }
}

class Worker : public Thread {
public:
    Worker(std::shared_ptr<BurnJob> j, int number) : job(std::move(j)), jobNumber(number) {}
    void run() override
    {
        try {
            burnWhileCopiesLeft(*job, jobNumber, enterQueues(*job, jobNumber));
        } catch (const std::exception& e) {
            logWrite(logTracing, String("worker ").append(jobNumber).append(": ").append(e.what()));
        }
        logWrite(logTracing, String("worker ").append(jobNumber).append(" ready"));
        job->workers.ended();
    }

private:
    std::shared_ptr<BurnJob> job;
    int jobNumber;
};

}  // namespace

String burnSession(const EngineContext& engine, ClientChannel& client, Session& session)
{
    auto job = std::make_shared<BurnJob>(engine, client);
    job->start = ::time(nullptr);
    client.storeJobStart(job->start);
    const JobOptions& options = client.options();
    job->copiesOption = options.copies;
    job->copiesLeft = options.copies;
    job->retriesLeft = engine.settings.active().retrySpoiledCopies;
    job->burnsAgain = job->retriesLeft > 0;
    for (String t = session.firstTrack(); !t.isEmpty(); t = session.nextTrack())
        job->tracks.push_back(t);
    if (job->tracks.empty())
        throw Exception("empty session");
    struct stat st;
    bool examined = ::stat(job->tracks[0].c_str(), &st) == 0;
    job->directory = examined && S_ISDIR(st.st_mode);
    job->kind = !examined ? "?" : job->directory ? "S" : job->tracks[0].endsWith(".wav") ? "A" : "I";
    job->queues = engine.queues;
    if (!job->queues)
        throw Exception("Internal error: no writer queues");

    JobWatch watch(engine.control, client, job->cancelled);
    int capable = job->queues->countSuitable(options.medium.c_str(), options.speed, options.writer.c_str());
    int workers = std::max(1, std::min({capable, job->copiesLeft, maxWorkers}));
    int base = client.number() * 100;
    // The connection's own copy stands in the queues first: it heads them
    // when the writers are free and takes its writer without a wait.
    std::exception_ptr failure;
    bool queued = false;
    try {
        queued = enterQueues(*job, base);
    } catch (...) {
        failure = std::current_exception();
    }
    for (int i = 1; i < workers; ++i) {
        job->workers.started();
        if (Thread::start(std::make_unique<Worker>(job, base + i)) != 0)
            job->workers.ended();
    }
    try {
        burnWhileCopiesLeft(*job, base, queued);
    } catch (...) {
        failure = std::current_exception();
    }
    waitForWorkers(engine.control, client, job->workers);
    if (job->copiesOption == 1 && failure && !job->spoiledAny())
        std::rethrow_exception(failure);
    String outcome = job->outcome();
    if (!outcome.isEmpty())
        throw Exception(outcome);
    return job->successText();
}
