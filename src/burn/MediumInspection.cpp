/*
 * Answers questions about the disc in a held drive with short tool runs and judges from the
 * answers whether the job may write it. The results collect in the MediumInfo of the writer's
 * slot, which outlives a single inspection, so later steps build on what earlier ones left there:
 * readISOHeader passes on the lastSessionStart that readTOC stored, and isMediumOK calls them in
 * that order. Runs whose lines are only looked at locally give Cdrecord a null record. Which
 * drives take an ejected disc away is kept apart from this, in a table shared by all threads.
 */
#include "burn/MediumInspection.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/Thread.h"
#include "burn/Cdrecord.h"
#include "burn/DVD.h"
#include "burn/EngineContext.h"
#include "burn/ToolRun.h"
#include "burn/VerifierLines.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"

namespace {

// A drive that stays "becoming ready" costs a pause of 2 seconds in each round, so noDisc waits
// about 40 seconds at most, plus the time of the runs.
constexpr int noDiscRounds = 20;

// Per drive: an eject was seen to leave the tray closed (a loader).
std::atomic<bool> discTakers[WriterStatusTable::slotCount];

void sendHint(ClientChannel& client, const String& text) { client.sendNamedText("HINT", text); }

// The user ID of a preparer text "Key: <id>, <server and version>": the text
// between the first ": " and the first ", " after it; empty without a comma.
String userIDOf(const String& preparer)
{
    int colon = preparer.indexOf(": ");
    if (colon < 0)
        return String();
    // For "Key: anna, x" the colon is at 3, the ID starts at 5 and the comma is at 9, which gives
    // "anna".
    int start = colon + 2;
    int comma = preparer.indexOf(", ", start);
    if (comma < 0)
        return String();
    return preparer.substring(start, comma);
}

}  // namespace

// Members are initialised in the order the class declares them, so writer has to stay declared
// before slot, which is bound through it.
MediumInspection::MediumInspection(const EngineContext& engine, ClientChannel& client, const JobOptions& options)
    : pause([](int seconds) { ::sleep(static_cast<unsigned>(seconds)); }),
      engine(engine),
      client(client),
      options(options),
      writer(engine.writers.ownWriterIndex()),
      slot(engine.writers.slot(writer))
{
}

namespace {

// Returns the index it was given, so that the constructor can check it inside its initialiser
// list, before the slot is bound. The range is tested first because the index then selects a slot.
// Thread 7 passes for an owner of 7 (writer) or -7 (reading drive of a copy).
int heldDrive(WriterStatusTable& writers, int index)
{
    int me = currentThreadId();
    if (index < 0 || index >= WriterStatusTable::slotCount)
        throw Exception("Internal error: Has no writer");
    int owner = writers.slot(index).owner;
    if (owner != me && owner != -me)
        throw Exception("Internal error: Has no writer");
    return index;
}

}  // namespace

MediumInspection::MediumInspection(const EngineContext& engine, ClientChannel& client, const JobOptions& options,
                                   int writerIndex)
    : pause([](int seconds) { ::sleep(static_cast<unsigned>(seconds)); }),
      engine(engine),
      client(client),
      options(options),
      writer(heldDrive(engine.writers, writerIndex)),
      slot(engine.writers.slot(writer))
{
}

MediumInspection::~MediumInspection() = default;

// Drops the exit result: a caller that needs it asks getResult() afterwards, as noDisc does, and
// the others go by the parsed lines.
void MediumInspection::runCdrecord(Cdrecord& cdrecord)
{
    ToolRun run(client, cdrecord);
    run.how().logArgs = false;
    run.runToEnd();
}

void MediumInspection::readTOC()
{
    logWrite(logTracing, "Server::readTOC() start");
    MediumInfo& info = slot.mediumInfo;
    // Reset before the run, so that a disc without a listed track does not keep the session start
    // of the disc before it.
    info.lastSessionStart = -1;
    Cdrecord cdrecord(engine, writer, &info);
    cdrecord.addArg("-toc");
    runCdrecord(cdrecord);
    const CdrecordLines& toc = cdrecord.lines;
    bool isBlank = toc.tocTrackLines == 0;
    if (toc.lastTrackStart >= 0)
        info.lastSessionStart = toc.lastTrackStart;
    // A negative burnFree means that the run said nothing about it; the slot then keeps the value
    // it had.
    if (toc.burnFree >= 0)
        slot.burnFree = toc.burnFree == 1;
    // The blank flag of a DVD was filled in by inspectDVDMedium, and the count of TOC lines must
    // not overwrite it.
    if (!info.mediumType.get().startsWith("DVD"))
        info.blank = isBlank ? 1 : 0;
    logWrite(logTracing, String("Server::readTOC() isBlank = ").append(isBlank ? 1 : 0));
}

void MediumInspection::msinfo()
{
    Cdrecord cdrecord(engine, writer, nullptr);
    cdrecord.addArg("-msinfo");
    runCdrecord(cdrecord);
    int last = cdrecord.lines.lastSessionStart;
    int next = cdrecord.lines.nextSessionStart;
    // Checked before anything is stored, so a pair that runs backwards leaves the record as it
    // was.
    if (cdrecord.lines.sessionsRead && last > next)
        throw Exception("invalid session offset");
    MediumInfo& info = slot.mediumInfo;
    info.lastSessionStart = last;
    info.nextSessionStart = next;
    // A sector of 2048 bytes is 2 KB, hence the doubling: the pair 0 and 12345 is sent as "msinfo
    // 0 24690".
    sendHint(client, String::format(64, "msinfo %d %d", 2 * last, 2 * next));
}

void MediumInspection::atip()
{
    Cdrecord cdrecord(engine, writer, &slot.mediumInfo);
    cdrecord.addArg("-atip");
    runCdrecord(cdrecord);
}

// Each round is a fresh inquiry. Only a ready disc, a first look at a closed empty tray and a
// drive becoming ready do not lead to the final 1: any other state ends the wait at once.
int MediumInspection::noDisc(bool ejectIfEmpty)
{
    for (int round = 0; round < noDiscRounds; ++round) {
        Cdrecord cdrecord(engine, writer, nullptr);
        cdrecord.addArg("-inq");
        cdrecord.addArg("-V");
        runCdrecord(cdrecord);
        int result = cdrecord.getResult();
        Log::process().debug("Server::noDisc()", "1 %d", result);
        if (result == 0 && cdrecord.lines.unitReady())
            return 0;
        Log::process().debug("Server::noDisc()", "2");
        if (cdrecord.lines.mediumNotPresent() && cdrecord.lines.trayClosed()) {
            // Only the very first look gets this second chance. If round 0 found the drive
            // becoming ready and round 1 finds it closed and empty, that already counts as no
            // disc.
            if (round == 0) {
                pause(1);
                continue;
            }
            if (ejectIfEmpty)
                eject();
        }
        Log::process().debug("Server::noDisc()", "3");
        // Still judges the lines read before a possible eject, since no new inquiry was made in
        // this round.
        if (cdrecord.lines.becomingReady()) {
            Log::process().debug("Server::noDisc()", "4");
            pause(2);
            continue;
        }
        return 1;
    }
    return 1;
}

void MediumInspection::eject()
{
    {
        Cdrecord inquiry(engine, writer, nullptr);
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        runCdrecord(inquiry);
        // An open tray without a disc is as open as it gets.
        if (inquiry.lines.noMediumTrayOpen())
            return;
    }
    // The inquiry's block has ended by now, so its Cdrecord is gone before the next one is built
    // for the same drive.
    ejectOnly();
}

void MediumInspection::ejectOnly()
{
    {
        Cdrecord cdrecord(engine, writer, nullptr);
        cdrecord.addArg("-eject");
        runCdrecord(cdrecord);
    }
    Cdrecord inquiry(engine, writer, nullptr);
    inquiry.addArg("-inq");
    inquiry.addArg("-V");
    runCdrecord(inquiry);
    // exchange returns the old value, so the message is logged only the first time a drive shows
    // this; the mark stays until forgetLoaders. It is not evaluated when the tray stayed open. Log
    // texts count writers from 1, so index 0 is "writer 1".
    bool taken = inquiry.lines.unitReady() || inquiry.lines.trayClosed();
    if (taken && !discTakers[writer].exchange(true))
        logWrite(logCommands, String("writer ").append(writer + 1).append(": a loader takes the ejected disc"));
}

void MediumInspection::forgetLoaders()
{
    for (auto& taker : discTakers)
        taker = false;
}

bool MediumInspection::takesDiscsAway(int drive)
{
    return drive >= 0 && drive < WriterStatusTable::slotCount && discTakers[drive].load();
}

void MediumInspection::load()
{
    Cdrecord cdrecord(engine, writer, nullptr);
    cdrecord.addArg("-load");
    runCdrecord(cdrecord);
}

void MediumInspection::readISOHeader()
{
    logWrite(logTracing, "Server::readISOHeader() start");
    MediumInfo& info = slot.mediumInfo;
    ToolRun verifier(engine, client, "verify");
    verifier.arg("-readISOHeader");
    // The start has to be in the record before this call, from readTOC or msinfo.
    verifier.arg(String::format(32, "%d", info.lastSessionStart.load()));
    verifier.arg(engine.settings.writers[writer].rawDevice);
    verifier.start();
    VerifierLines lines;
    verifier.readLines([&](const char* line) {
        lines.parseLine(line);
        if (lines.lineKind == VerifierLines::preparerLine)
            info.preparer.set(lines.preparer);
    });
    verifier.result();
    logWrite(logTracing, "Server::readISOHeader() end");
}

bool MediumInspection::inspectDVDMedium() { return inspectDVD(engine, client, options, writer); }

void MediumInspection::takeCDKind()
{
    MediumInfo& info = slot.mediumInfo;
    // Cleared first, so that a run that reports nothing yields CD-R and not the answer for the
    // previous disc.
    info.erasable = 0;
    atip();
    info.mediumType.set(String(info.erasable ? "CD-RW" : "CD-R"));
}

bool MediumInspection::refuse()
{
    eject();
    return false;
}

// Judges in steps, each of which may end the check: the kind of medium, then blank or not, then
// the key in the ISO header. Every refusal goes through refuse(), so the disc is ejected after the
// client was told.
bool MediumInspection::isMediumOK()
{
    const Config& c = engine.settings;
    MediumInfo& info = slot.mediumInfo;
    // Without DVD support the DVD inspection is not run, and the disc is judged by its ATIP as a
    // CD.
    bool dvd = c.active().dvdSupport && inspectDVDMedium();
    if (!dvd)
        takeCDKind();
    String found = info.mediumType.get();
    // A job that names no medium takes any kind it can write.
    String expected = options.medium.isEmpty() && dvd && cdOnly ? String("CD-R(W)") : options.medium;
    // An empty expectation skips the comparison. "CD-R(W)" is the name of no real kind, so a
    // CD-only job that named no medium refuses a DVD here and the client can read what was wanted.
    if (!expected.isEmpty() && !expected.equals(found)) {
        client.sendStatus(901, found, 10);
        client.sendStatus(901, String(expected).append(" expected, ").append(found).append(" found -> eject"), 5);
        return refuse();
    }
    // Without write protection no key is read. rejectWithoutUserID then means that only blank
    // discs pass, and the TOC is read just for that; otherwise the disc is accepted with no
    // further run.
    if (!c.active().writeProtection) {
        logWrite(logTracing, "Server::isMediumOK()");
        if (!options.rejectWithoutUserID)
            return true;
        readTOC();
        if (info.blank == 1)
            return true;
        logWrite(logTracing, "not empty -> eject");
        sendHint(client, "not empty -> eject");
        return refuse();
    }
    logWrite(logTracing, "ServerPro::isMediumOK()");
    sendHint(client, "Medium detected. Reading TOC...");
    readTOC();
    if (info.blank == 1) {
        logWrite(logTracing, "medium is blank");
        if (options.rejectEmptyCD) {
            client.sendStatus(902, "medium is blank -> eject", 5);
            return refuse();
        }
        return true;
    }
    logWrite(logTracing, "Medium not empty. Reading user ID...");
    sendHint(client, "Medium not empty. Reading user ID...");
    readISOHeader();
    String preparer = info.preparer.get();
    // The prefix is the one preparerText writes, compared without regard to case. A disc that
    // carries it is judged by its ID alone: "anna" passes for an acceptKey of "ANNA", and
    // rejectWithoutUserID plays no part.
    if (preparer.length() >= 5 && strncasecmp(preparer.c_str(), "Key: ", 5) == 0) {
        String id = userIDOf(preparer);
        client.sendStatus(903, id, 10);
        logWrite(logTracing, String("medium has user ID \"").append(id).append("\""));
        if (id.equalsIgnoreCase(options.acceptKey.c_str()))
            return true;
        logWrite(logTracing, String("user ID \"").append(id).append("\" != \"").append(options.acceptKey).append("\""));
        client.sendStatus(905, String("invalid user ID \"").append(id).append("\" -> eject"), 5);
        return refuse();
    }
    logWrite(logTracing, "medium has no user ID");
    if (options.rejectWithoutUserID) {
        client.sendStatus(904, "no user ID -> eject", 5);
        return refuse();
    }
    return true;
}

void MediumInspection::checkMediumKind(const Config& settings, const char* medium)
{
    if (!settings.active().dvdSupport)
        throw Exception(String(medium).append(" support disabled!"));
    // The blank appended to both texts makes whole names match: "DVD-R " is not found in "DVD-RW
    // ", while a bare "DVD-R" would be.
    String supported = getSupportedMedia(settings).append(" ");
    if (supported.indexOf(String(medium).append(" ").c_str()) < 0)
        throw Exception(String("No ").append(medium).append(" writer available!"));
}

// Kinds are listed writer by writer and not merged: two DVD-R writers give "DVD-R DVD-R". A
// maximum speed of 0 means the writer cannot write that kind.
String MediumInspection::getSupportedMedia(const Config& c)
{
    struct Kind {
        int speed;
        const char* name;
    };
    String list;
    for (int i = 0; i < c.writerCount && i < Config::maxWriters; ++i) {
        const WriterRecord& w = c.writers[i];
        for (Kind k :
             {Kind{DVD_R, "DVD-R "}, Kind{DVD_RW, "DVD-RW "}, Kind{DVD_PLUS_R, "DVD+R "}, Kind{DVD_PLUS_RW, "DVD+RW "}})
            if (w.maxSpeeds[k.speed] != 0)
                list.append(k.name);
    }
    logWrite(logTracing, String("getSupportedMedia(): <").append(list).append(">"));
    if (list.isEmpty())
        return list;
    // Each name brought its own blank, so the last one is cut off.
    return list.substring(0, list.length() - 1);
}

void MediumInspection::reportFeatureHints(const Config& c, ClientChannel& client)
{
    if (c.active().dvdSupport) {
        String media = getSupportedMedia(c);
        if (!media.isEmpty())
            sendHint(client, media);
    }
    const Settings& s = c.active();
    const std::pair<const char*, bool> switches[] = {
        {"managedAccounts", s.managedAccounts}, {"saveImageAs", s.saveImageAs}, {"writeProtection", s.writeProtection}};
    // A switch that is off sends nothing; the client learns of it only by the missing hint.
    for (const auto& [hint, on] : switches)
        if (on)
            sendHint(client, hint);
}
