#pragma once

#include <functional>

#include "base/JobOptions.h"
#include "base/String.h"
#include "burn/EngineContext.h"

class ClientChannel;
class Cdrecord;
class Config;
struct WriterStatus;

// What is in the drive the calling thread holds: whether a ready disc is in
// it, whether it is blank, where its last session starts, what kind of
// medium it is, and which user's key its ISO header carries. Each question
// is a short run of cdrecord (-inq -V, -toc, -msinfo, -atip, -eject, -load)
// or of the verifier (-readISOHeader); the answers go into the writer's
// MediumInfo. isMediumOK decides from them whether this job may write the
// disc, tells the client why not (status 901, 902, 904, 905) and ejects a
// disc it refuses.
//
// The inspection belongs to the thread that holds the writer: it is built
// there and finds that writer by the thread (else "Internal error: Has no
// writer"). The job's options are copied when it is built.
class MediumInspection {
public:
    MediumInspection(const EngineContext& engine, ClientChannel& client, const JobOptions& options);
    // The drive `writerIndex`, which the calling thread holds either as its
    // writer or as the reading drive of a copy (the slot's owner is then the
    // negated thread id); any other drive: "Internal error: Has no writer".
    MediumInspection(const EngineContext& engine, ClientChannel& client, const JobOptions& options, int writerIndex);
    virtual ~MediumInspection();
    MediumInspection(const MediumInspection&) = delete;
    MediumInspection& operator=(const MediumInspection&) = delete;

    // blank (no track in the TOC), lastSessionStart and the writer's
    // burnFree from cdrecord -toc.
    virtual void readTOC();
    // lastSessionStart and nextSessionStart from cdrecord -msinfo, and the
    // hint "msinfo <KB> <KB>"; throws "invalid session offset" for a pair
    // that runs backwards.
    void msinfo();
    // erasable and manufacturerIndex from cdrecord -atip.
    void atip();
    // 0 when a ready disc is in the drive, 1 otherwise. Waits while the drive
    // becomes ready (up to 20 rounds); with ejectIfEmpty an empty drive with
    // a closed tray is opened so that the user can put a disc in.
    int noDisc(bool ejectIfEmpty);
    // Opens the tray unless it is open already without a disc.
    void eject();
    // Opens the tray without asking first (the master of a copy). Then
    // looks whether the tray really is open: a drive that is ready again, or
    // closed, right after an eject has a loader that took the disc away
    // (an autoloader, which brings the next blank, or a slot).
    void ejectOnly();
    // Whether an eject of this drive was seen to hand the disc away: then
    // no eject can bring the same disc back.
    static bool takesDiscsAway(int drive);
    // Forgets what the ejects showed (a new drive world in tests).
    static void forgetLoaders();
    void load();
    // preparer from the ISO header of the last session (the verifier).
    void readISOHeader();
    // True when the inserted medium may be written for this job; false after
    // telling the client why and ejecting it. The kind of a CD (CD-R or
    // CD-RW) is read from its ATIP, that of a DVD (with DVD support) from
    // dvd+rw-mediainfo.
    virtual bool isMediumOK();
    // The job can only be written to a CD (a copy, a CD blank, audio or
    // more than one track): a DVD is refused like a wrong kind, also when
    // the job named no medium.
    bool cdOnly = false;
    // For setMedium with a DVD kind: throws "<kind> support disabled!" or
    // "No <kind> writer available!". Asks only the configuration, so the
    // command may call it without holding a writer.
    static void checkMediumKind(const Config& settings, const char* medium);

    // The DVD kinds the configured writers can write, blank-separated.
    static String getSupportedMedia(const Config& settings);
    // The hints a client gets when it connects: the DVD kinds (with DVD
    // support), and the words managedAccounts, saveImageAs and
    // writeProtection for each of these settings that is on.
    static void reportFeatureHints(const Config& settings, ClientChannel& client);

    int writerIndex() const { return writer; }
    WriterStatus& status() { return slot; }

    // How the inspection waits between two looks at the drive (seconds);
    // the drive needs real time to settle, tests do not.
    std::function<void(int)> pause;

protected:
    // With DVD support: fills mediumType and blank of a DVD before the
    // medium is judged (dvd+rw-mediainfo); true when the disc is a DVD.
    virtual bool inspectDVDMedium();
    // mediumType of a disc that is no DVD: CD-RW when its ATIP says it is
    // erasable, else CD-R.
    void takeCDKind();

    void runCdrecord(Cdrecord& cdrecord);
    // Ejects and answers false (the reason was sent already).
    bool refuse();

    EngineContext engine;
    ClientChannel& client;
    JobOptions options;
    int writer;
    WriterStatus& slot;
};
