// The commands that open, fill and close a session: newSession/openSession,
// closeSession, the uploads (putFileStart/Continue/End, putFile, putDummy),
// mkdir, remove, linkFile, getSessionInfo, getSessionSize, listSessions and
// removeSession.
//
// Upload commands announce a byte count; those bytes follow the line on the
// client's stream. Every such command consumes exactly that count, whatever
// goes wrong, so that the next line read is a command again.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/Encoding.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "protocol/ServerPro.h"
#include "store/Session.h"
#include "store/Store.h"

namespace {

constexpr int maxListedSessions = 100;

InputStream& clientStream(Server& s)
{
    if (s.in == nullptr)
        throw Exception("no input stream");
    return *s.in;
}

// Runs the checks of an upload command whose bytes are already announced:
// when one fails, the bytes are read and dropped before the error goes out.
template <typename Checks>
void checkBeforeUpload(Server& s, long length, Checks checks)
{
    // Catching everything keeps the stream in step whatever the checks throw. If putFile announces
    // 5000 bytes and has a bad mode, those 5000 bytes are dropped first and then the same
    // exception goes on to the caller.
    try {
        checks();
    } catch (...) {
        Session::discard(clientStream(s), length);
        throw;
    }
}

// The text is octal: "644" gives 420, which is 0644, and "10000" is refused as it exceeds 07777.
// Each negative number becomes -1, so callees have one value to test for.
int parseMode(const char* text)
{
    long mode = 0;
    // A negative mode leaves mode and times of the file alone.
    if (!parseLong(text, 8, mode) || mode > 07777)
        throw Exception("error in command");
    return mode < 0 ? -1 : static_cast<int>(mode);
}

time_t parseTime(const char* text)
{
    long t = 0;
    if (!parseLong(text, 10, t))
        throw Exception("error in command");
    return static_cast<time_t>(t);
}

// The text "unknown" in passwordHash is the mark of a connection without a login; session names
// and owners both depend on it.
bool loggedIn(const Server& s) { return !s.passwordHash.equals("unknown"); }

// Whose sessions the connection works with: the account, or for a connection
// that is not logged in ":" + its user name.
String sessionOwner(const Server& s)
{
    if (loggedIn(s))
        return s.userName;
    // The colon keeps the sessions of a connection that merely claims a user name apart from those
    // of the account with that name.
    return String(":").append(s.userName);
}

void openOrCreateSession(Server& s, Command& c, bool overwrite)
{
    requireArgs(c, 0, 1);
    bool named = c.argc == 1;
    String name = named ? String(c.arg(1)) : String::format(16, "%04d", s.connectionNumber);
    if (!loggedIn(s))
        name = String::format(16, "%04d", s.connectionNumber);
    String owner = sessionOwner(s);

    closeOpenSession(s);
    s.session = store().createSession(s, owner.c_str(), name.c_str(), overwrite);

    if (s.hasSessionToRemove && !s.sessionToRemove.equals(s.session->dirName)) {
        try {
            store().removeSession(s.sessionToRemove.c_str());
        } catch (const Exception& e) {
            logWrite(logCommands, String("exception: ").append(e.getMessage()));
        }
        s.hasSessionToRemove = false;
        s.sessionToRemove = String();
    }
    if (!loggedIn(s) || !named) {
        s.sessionToRemove = s.session->dirName;
        s.hasSessionToRemove = true;
    }
    Server::ReplyBatch batch(s);
    if (!overwrite) {
        s.sendLine("HINT", "files %d", s.session->files);
        s.sendLine("HINT", "tracks %d", s.session->tracks);
    }
    s.jobOptions.reset();
    if (named)
        s.jobOptions.volumeID = c.arg(1);
    s.sendOK("%s", "");
    s.sessionTime = ::time(nullptr);
}

void cmdNewSession(Server& s, Command& c) { openOrCreateSession(s, c, true); }
void cmdOpenSession(Server& s, Command& c) { openOrCreateSession(s, c, false); }

void cmdCloseSession(Server& s, Command&)
{
    closeOpenSession(s);
    s.sendOK("%s", "");
}

// First step of an upload in parts: putFileContinue then brings the bytes and putFileEnd sets mode
// and time. No bytes follow this line, so a failed check can simply throw.
void cmdPutFileStart(Server& s, Command& c)
{
    requireArgs(c, 1, 2);
    s.checkSessionOpen();
    Server::checkFileName(c.arg(1));
    s.putFileStart(c.arg(1), c.argc == 2 ? c.arg(2) : "");
    s.sendOK("file created");
}

void cmdPutFileContinue(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    // The count is parsed outside the guarded checks, since without it nobody knows how many bytes
    // to drop.
    long length = announcedLength(c.arg(1));
    checkBeforeUpload(s, length, [&] { s.checkSessionOpen(); });
    // Counted before the transfer, so an upload that breaks off still counts with its full
    // announced length.
    s.uploadedBytes += length;
    // Replies "file continued" or "file linked" itself.
    s.putFileContinue(clientStream(s), length);
}

void cmdPutFileEnd(Server& s, Command& c)
{
    requireArgs(c, 2, 2);
    int mode = parseMode(c.arg(1));
    time_t t = parseTime(c.arg(2));
    s.checkSessionOpen();
    s.putFileEnd(mode, t);
    s.sendOK("file closed");
}

void cmdPutFile(Server& s, Command& c)
{
    requireArgs(c, 4, 4);
    long length = announcedLength(c.arg(2));
    int mode = 0;
    time_t t = 0;
    // The lambda fills mode and t by reference, so a bad number is treated like a closed session
    // or a bad file name: the announced bytes are dropped before the error goes out.
    checkBeforeUpload(s, length, [&] {
        mode = parseMode(c.arg(3));
        t = parseTime(c.arg(4));
        s.checkSessionOpen();
        Server::checkFileName(c.arg(1));
    });
    s.uploadedBytes += length;
    s.session->putFile(clientStream(s), c.arg(1), length, mode, t);
    s.sendOK("file stored");
}

// Stores a short text in place of a file's contents, along with the size the file is declared to
// have. No bytes follow the command, so its checks throw directly.
void cmdPutDummy(Server& s, Command& c)
{
    requireArgs(c, 5, 5);
    long size = 0;
    if (!parseLong(c.arg(2), 10, size))
        throw Exception("error in command");
    int mode = parseMode(c.arg(3));
    time_t t = parseTime(c.arg(4));
    const char* reference = c.arg(5);
    long referenceLength = static_cast<long>(std::strlen(reference));
    // The declared size must exceed the reference by at least 20: a reference of 10 characters
    // needs a size of 30 or more. The length is taken before encodeName, which may change it.
    if (size < referenceLength + 20 || referenceLength > 1024)
        throw Exception("error in command");
    s.checkSessionOpen();
    Server::checkFileName(c.arg(1));
    String text = String("///... ").append(size).append(" ").append(encodeName(reference)).append(" *");
    s.session->putDummy(text, c.arg(1), size, mode, t);
    s.sendOK("dummy created");
}

void cmdMkdir(Server& s, Command& c)
{
    requireArgs(c, 3, 3);
    // The mode is parsed just to refuse a malformed one; its value is dropped, and the session
    // receives only the time.
    parseMode(c.arg(2));
    time_t t = parseTime(c.arg(3));
    s.checkSessionOpen();
    Server::checkFileName(c.arg(1));
    s.session->mkdir(c.arg(1), t);
    s.sendOK("directory created");
}

void cmdRemove(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    s.checkSessionOpen();
    Server::checkFileName(c.arg(1));
    s.session->remove(c.arg(1));
    s.sendOK("file removed");
}

void cmdLinkFile(Server& s, Command& c)
{
    requireArgs(c, 2, 3);
    s.checkSessionOpen();
    const char* name = c.arg(1);
    const char* target = c.arg(2);
    Server::checkFileName(name);
    // The target is a path below the export directory; ".." would leave it.
    String path = existingFileIn(
        std::strcmp(target, "RO5Deruda.jar") == 0 ? config().defaults().binDir : config().active().exportDir, target);
    s.session->linkFile(name, path.c_str());
    if (c.argc == 3 && std::strcmp(c.arg(3), "md5") == 0)
        s.session->md5Tree(s, path, name);
    s.sendOK("file linked");
}

void cmdGetSessionInfo(Server& s, Command& c)
{
    if (c.argc != 1)
        throw Exception("in command %s", c.word[0]);
    int files = 0, tracks = 0, sizeKB = 0;
    store().getSessionInfo(sessionOwner(s).c_str(), c.arg(1), files, tracks, sizeKB);
    Server::ReplyBatch batch(s);
    s.sendLine("HINT", "files %d", files);
    s.sendLine("HINT", "tracks %d", tracks);
    s.sendOK("%s", "");
}

// The size a session takes in the spool directory, asked apart from
// getSessionInfo so that the replies older clients parse stay as they are.
void cmdGetSessionSize(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    int files = 0, tracks = 0, sizeKB = 0;
    store().getSessionInfo(sessionOwner(s).c_str(), c.arg(1), files, tracks, sizeKB);
    Server::ReplyBatch batch(s);
    s.sendLine("HINT", "sizeInKBytes %d", sizeKB);
    s.sendOK("%s", "");
}

// Deletes one of the user's own sessions from the spool directory. The name
// goes through the same mangling as every session name, so it always means
// a directory of this owner; an open session (this connection's or
// another's) is refused by the store. A connection that is not logged in
// shares its owner name with every other such connection, so it may remove
// only the temporary session it made itself.
void cmdRemoveSession(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    String dirName = Store::makeDirName(sessionOwner(s).c_str(), c.arg(1));
    bool ownTemporary = s.hasSessionToRemove && s.sessionToRemove.equals(dirName);
    if (!loggedIn(s) && !ownTemporary)
        throw Exception("Not logged in.");
    if (!Store::isSessionDir(store().sessionPath(dirName.c_str())))
        throw Exception("no such session");
    store().removeSession(dirName.c_str());
    if (ownTemporary) {
        s.hasSessionToRemove = false;
        s.sessionToRemove = String();
    }
    s.sendOK("session removed");
}

void cmdListSessions(Server& s, Command&)
{
    std::vector<String> names;
    store().listSessions(sessionOwner(s).c_str(), names, maxListedSessions);
    Server::ReplyBatch batch(s);
    for (const String& name : names)
        s.sendNamedText("HINT", name);
    s.sendOK("%s", "");
}

const CommandEntry commands[] = {
    {"newSession", cmdNewSession},
    {"openSession", cmdOpenSession},
    {"closeSession", cmdCloseSession},
    {"putFileStart", cmdPutFileStart},
    {"putFileContinue", cmdPutFileContinue},
    {"putFileEnd", cmdPutFileEnd},
    {"putFile", cmdPutFile},
    {"putDummy", cmdPutDummy},
    {"mkdir", cmdMkdir},
    {"remove", cmdRemove},
    {"linkFile", cmdLinkFile},
    {"getSessionInfo", cmdGetSessionInfo},
    {"getSessionSize", cmdGetSessionSize},
    {"listSessions", cmdListSessions},
    {"removeSession", cmdRemoveSession},
};

}  // namespace

// The table has static storage, so its entries stay valid for as long as the process runs.
void addSessionCommands() { CommandTable::add(commands); }
