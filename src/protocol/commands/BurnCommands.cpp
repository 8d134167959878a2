// The commands that write, copy, blank or image a disc. Their guards and
// option handling are here; the work itself belongs to the burning engine.

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "base/Exception.h"
#include "burn/BurnSession.h"
#include "burn/CopyBlank.h"
#include "burn/EngineContext.h"
#include "burn/ImageCreation.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/OfflineRestart.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/Server.h"
#include "protocol/ServerPro.h"
#include "scheduling/OfflineJobs.h"
#include "store/Session.h"

namespace {

void cmdBurnSession(Server& s, Command& c)
{
    s.checkSessionOpen();
    // Should the job go offline, it is put on file to outlive the server.
    OfflineJobScope offline(s);
    bool reserveOffline = c.argc == 1 && std::strcmp(c.arg(1), "--reserveWriterOffline") == 0;
    if (reserveOffline) {
        // Answered at once; the reservation and the burn go on without the
        // client, which may disconnect.
        s.jobOptions.burnOffline = 1;
        offlineJobs().wentOffline(s);
        s.sendOK("reserving and burning offline");
        s.stopSending();
    } else if (c.argc >= 1) {
        if (std::strstr(c.arg(1), "multi"))
            s.jobOptions.closeCD = 0;
        if (std::strstr(c.arg(1), "offline"))
            s.jobOptions.burnOffline = 1;
    }
    struct SessionCloser {
        Server& s;
        ~SessionCloser() { closeOpenSession(s); }
    } closer{s};
    s.replyOK(burnSession(serverEngineContext(), s, *s.session));
}

void cmdBurnCopy(Server& s, Command&)
{
    if (!config().active().copySupport)
        throw Exception("not supported");
    copyDisc(serverEngineContext(), s);
    s.sendOK("cdrecord success");
}

void cmdBlank(Server& s, Command& c)
{
    // The mode is a word of the rest of the line.
    String rest;
    for (int i = 1; i <= c.argc; ++i)
        rest.append(" ").append(c.arg(i));
    blankDisc(serverEngineContext(), s, rest);
    s.sendOK("cdrecord success");
}

void cmdCreateImage(Server& s, Command&)
{
    s.checkSessionOpen();
    String track = s.session->firstTrack();
    if (track.isEmpty())
        throw Exception("empty session");
    struct stat st;
    // Only a data session has a file tree for mkisofs.
    if (::stat(track.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Exception("can't make CD-image");
    createISOImage(serverEngineContext(), s, track, ::time(nullptr));
    s.sendOK("cdrecord success");
}

const CommandEntry commands[] = {
    {"burnSession", cmdBurnSession}, {"burnCopy", cmdBurnCopy}, {"blank", cmdBlank}, {"createImage", cmdCreateImage}};

}  // namespace

void addBurnCommands() { CommandTable::add(commands); }
