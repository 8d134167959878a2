// putTrack and linkTrack: audio tracks uploaded by the client or taken from
// the export directory, decoded to CD audio on the way into the session.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "store/audio/AudioTrack.h"
#include "store/Session.h"

namespace {

// The kinds a client may upload with putTrack: the three audio formats, and an
// ISO image, which is stored as it comes.
bool isUploadKind(const char* kind)
{
    static const char* const kinds[] = {"wav", "mp3", "ogg", "iso", "image"};
    for (const char* k : kinds)
        if (std::strcmp(kind, k) == 0)
            return true;
    return false;
}

// The settings that let the server take a track of this kind.
void checkAudioFeatures(const char* kind)
{
    if (!config().active().audioCDSupport)
        throw Exception("no audio CD support");
    if (std::strcmp(kind, "mp3") == 0 && !config().active().mp3Decoding)
        throw Exception("no MP3 decoding");
    if (std::strcmp(kind, "ogg") == 0 && !config().active().oggDecoding)
        throw Exception("no ogg decoding");
}

void cmdPutTrack(Server& s, Command& c)
{
    requireArgs(c, 2, 2);
    const char* kind = c.arg(1);
    long size = announcedLength(c.arg(2));
    if (s.in == nullptr)
        throw Exception("no input stream");
    // From here on the size bytes are on their way: whatever fails, they are
    // read off the connection before the reply, so the next line is a command.
    try {
        s.checkSessionOpen();
        if (!isUploadKind(kind))
            throw Exception("error in command");
        checkAudioFeatures(kind);
    } catch (...) {
        Session::discard(*s.in, size);
        throw;
    }
    s.uploadedBytes += size;
    putTrack(*s.session, kind, *s.in, size);
    s.sendOK("track stored");
}

void cmdLinkTrack(Server& s, Command& c)
{
    requireArgs(c, 2, 2);
    s.checkSessionOpen();
    const char* kind = c.arg(1);
    const char* target = c.arg(2);
    // The target is a path below the export directory; ".." would leave it.
    Server::checkFileName(target);
    checkAudioFeatures(kind);
    String path = existingFileIn(config().active().exportDir, target);
    linkTrack(*s.session, path, kind);
    s.sendOK("track linked");
}

const CommandEntry commands[] = {
    {"putTrack", cmdPutTrack},
    {"linkTrack", cmdLinkTrack},
};

}  // namespace

void addAudioCommands() { CommandTable::add(commands); }
