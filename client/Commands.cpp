/*
 * Carries out the orvanta commands by sending protocol lines to the server and reading its
 * replies. A command that needs the connection checks its arguments first, then creates a Session,
 * which connects in its constructor and ends the connection in its destructor. A burn then opens a
 * session on the server, fills it, sends the job options and starts the job, in that order.
 * Failures travel as exceptions, so the destructors do the cleaning up on every way out. The table
 * at the end ties each command's name, help and options to the function that runs it.
 */
#include "Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "Client.h"
#include "Errors.h"
#include "NameEncoding.h"
#include "Numbers.h"
#include "Progress.h"
#include "RunningJobs.h"
#include "StatusPage.h"
#include "Upload.h"

namespace {

// stat follows symbolic links, so a link to a regular file counts; a directory or a device does
// not.
bool fileExistsRegular(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An ISO 9660 image starts its volume descriptors at sector 16: type,
// then "CD001".
bool isIsoImage(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[6] = {};
    // Byte 32768 is the start of sector 16. A shorter file gives fewer than six bytes, or none,
    // and the length test below turns that into false.
    ssize_t n = ::pread(fd, head, sizeof head, 16 * 2048);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head + 1, "CD001", 5) == 0;
}

const char* const mediumKinds[] = {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

// The comparison is exact, so "dvd-r" is refused. It runs before connecting and once more just
// before the value is sent.
void checkMedium(const std::string& kind)
{
    for (const char* k : mediumKinds)
        if (kind == k)
            return;
    throw UsageError("--medium wants one of CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, not " + kind);
}

// The job options the command line asks for, sent after the session is
// open (opening a session resets them).
void sendJobOptions(Client& client, const ParsedArgs& a)
{
    // The number is parsed again and sent in its plain form, so "007" goes out as 7.
    if (a.has("copies"))
        client.require("setCopies " + std::to_string(parseNumberOption(a.value("copies"), "copies", 1, 99)));
    if (a.has("speed"))
        client.require("setSpeed " + std::to_string(parseNumberOption(a.value("speed"), "speed", 1, 999)));
    if (a.has("medium")) {
        checkMedium(a.value("medium"));
        client.require("setMedium " + a.value("medium"));
    }
    if (a.has("writer")) {
        // The server names the writer it will use; silence means it has none by that name.
        Reply r = client.require("setWriter " + encodeName(a.value("writer")));
        bool known = false;
        for (const std::string& l : r.lines)
            known = known || l.rfind("HINT writer ", 0) == 0;
        // Only a warning: the job goes on, with the choice of writer left to the server.
        if (!known)
            client.display().message("warning: the server has no writer " + a.value("writer") +
                                     "; any suitable writer will do (orvanta status lists them)");
    }
    if (a.has("verify")) {
        // Whether discs can be verified is known only once connected, so this is a failed job and
        // not a usage error.
        if (!client.hasFeature("verify"))
            throw JobFailed("the server does not verify discs");
        client.require("setVerify");
    }
    if (a.has("volume-id")) {
        std::string id = a.value("volume-id");
        // The length is counted in bytes before encoding, so a letter that takes two bytes in
        // UTF-8 counts twice.
        if (id.empty() || id.size() > 32)
            throw UsageError("--volume-id wants 1 to 32 characters");
        client.require("setVolumeID " + encodeName(id));
    }
}

// The server names a session's directory after the user and the session
// and keeps 64 characters of that: a longer name would be cut short, and
// two long names could meet in one directory.
void checkSessionName(const Settings& settings, const ParsedArgs& a)
{
    if (!a.has("session"))
        return;
    // value returns a temporary; binding it to this const reference keeps it alive to the end of
    // the function.
    const std::string& name = a.value("session");
    // User name, dash and session name share 64 characters: a user name of 4 leaves 63 - 4 = 59.
    // From 62 characters on the room is fixed at 1, because the unsigned subtraction would wrap
    // around to a huge number for a name longer than 63.
    size_t room = settings.user.size() < 62 ? 63 - settings.user.size() : 1;
    if (name.empty() || name.size() > room)
        throw UsageError("--session NAME wants 1 to " + std::to_string(room) +
                         " characters here (the server keeps 64 of the user name, a dash and the session name)");
}

// What only the server knows, checked before anything is uploaded.
void checkAgainstServer(Client& client, const ParsedArgs& a)
{
    // The range 1 to 99 has been checked before connecting; here the server's own limit comes on
    // top, before an upload is spent on a job it would refuse.
    if (a.has("copies") && parseNumberOption(a.value("copies"), "copies", 1, 99) > client.maxCopies())
        throw UsageError("this server writes at most " + std::to_string(client.maxCopies()) +
                         " copies of a job (--copies)");
}

// Checks what can be checked before connecting.
void checkJobOptions(const ParsedArgs& a)
{
    // The parsed number is dropped: the call is made for the UsageError it throws. sendJobOptions
    // parses the text again when it sends it.
    if (a.has("copies"))
        parseNumberOption(a.value("copies"), "copies", 1, 99);
    if (a.has("speed"))
        parseNumberOption(a.value("speed"), "speed", 1, 999);
    if (a.has("writer") && (a.value("writer").empty() || a.value("writer").size() > 100))
        throw UsageError("--writer wants a writer's number or name");
    if (a.has("medium"))
        checkMedium(a.value("medium"));
    if (a.has("volume-id") && (a.value("volume-id").empty() || a.value("volume-id").size() > 32))
        throw UsageError("--volume-id wants 1 to 32 characters");
}

// The connection of one command, tied to a scope. Members are built in the order of their
// declaration, and client is handed progress, so progress has to stay above it. The settings are
// held by reference and must outlive the Session.
struct Session {
    Settings& settings;
    Progress progress;
    Client client;
    // Chooses how the destructor ends the connection: true goes through client.finish, false
    // closes the socket without a further word to the server.
    bool quitAtEnd = true;

    explicit Session(Settings& s)
        : settings(s), progress(Progress::modeFor(s.quiet), stderr, s.verbose), client(settings, progress)
    {
        // If this throws, the destructor below does not run, since the object was never complete;
        // the members are still destroyed.
        client.start();
    }
    ~Session()
    {
        // The progress display ends before the connection does. This runs on success and while an
        // exception passes through, so a command need not end the session itself.
        progress.finish();
        if (quitAtEnd)
            client.finish();
        else
            client.connection().close();
    }
};

// A job of several copies runs on several writers, but the server reports
// only the first on the connection: the others are read from the status
// page about once a second, each on a line of its own. Writers held by
// other users are left out where the server names the users.
void watchWriters(Session& s, const ParsedArgs& a)
{
    // With one copy the connection already reports the only writer.
    if (!a.has("copies") || parseNumberOption(a.value("copies"), "copies", 1, 99) < 2)
        return;
    // A copy, so that the short timeout applies to the status page alone and the session keeps the
    // one it was given.
    Settings quick = s.settings;
    quick.timeout = 2;
    // The callback is called again and again and must remember a failure. Values captured by a
    // lambda are constant inside it, so the flag sits behind a shared pointer, which also keeps it
    // alive after this function has returned.
    auto failed = std::make_shared<bool>(false);
    // The "@" belongs to the comparison: without it the user "ann" would also match an owner
    // "anna@host".
    std::string me = s.settings.user.empty() ? "" : s.settings.user + "@";
    // A plain pointer into the Session: the callback may run only while that Session exists. Both
    // callers keep it in a local variable until their job is over.
    Progress* progress = &s.progress;
    s.client.whileJobRuns([quick, failed, me, progress] {
        if (*failed)
            return;
        try {
            for (const WriterState& w : writerStates(fetchStatusJson(quick))) {
                // An owner the server does not name, or a user without a login, counts as a match,
                // since nothing tells the writers apart then.
                bool mine = w.owner.empty() || me.empty() || w.owner.rfind(me, 0) == 0;
                // Another user's writer is reported to the display as free, just like an idle one,
                // so that its state and percentage do not appear in this job.
                if (w.state == "free" || w.state == "reserved" || !mine)
                    progress->writerState(w.number, "free", -1);
                else
                    progress->writerState(w.number, w.state, w.percent);
            }
        } catch (const std::exception&) {
            *failed = true;  // no status page: the job goes on without the lines
        }
    });
}

// The closing line of a job: what was done, in the user's words; the
// server's own text ("cdrecord success" for every kind of job) with --verbose.
void reportDone(Session& s, const std::string& what, const Reply& r)
{
    // The running display is ended first, so that the closing line does not land in the middle of
    // it.
    s.progress.finish();
    s.progress.message("done: " + what + (s.settings.verbose ? " (the server: " + r.text + ")" : ""));
}

// The wording for the number of copies: without --copies, or with 1, it is the text in one; with 3
// and "discs written" it is "3 discs written".
std::string copiesText(const ParsedArgs& a, const char* one, const char* many)
{
    int copies = a.has("copies") ? parseNumberOption(a.value("copies"), "copies", 1, 99) : 1;
    return copies > 1 ? std::to_string(copies) + " " + many : one;
}

void printWarnings(Progress& progress, const std::vector<std::string>& warnings)
{
    for (const std::string& w : warnings)
        progress.message("warning: " + w);
}

// What goes into a data session, read before connecting so that a path
// that does not exist is a usage error.
struct Content {
    std::vector<LocalEntry> entries;
    // Gathered before there is a connection, and shown by fillSession once the upload of a data
    // session begins.
    std::vector<std::string> warnings;
};

Content readContent(const ParsedArgs& a, const std::vector<std::string>& paths)
{
    Content c;
    // Image and audio sessions use the paths themselves, so the entries stay empty for them.
    if (!a.has("image") && !a.has("audio"))
        c.entries = collectTree(paths, c.warnings);
    return c;
}

// The data, audio or image content of a session from the command line.
void fillSession(Client& client, const ParsedArgs& a, const std::vector<std::string>& paths, const Content& content)
{
    // The image is the session's single track. The early return skips the file system extensions
    // at the end, which concern only trees of files; the audio branch returns early for the same
    // reason.
    if (a.has("image")) {
        client.display().message("uploading " + a.value("image"));
        uploadTracks(client, {a.value("image")}, "iso");
        return;
    }
    if (a.has("audio")) {
        if (!client.hasFeature("audioCDSupport"))
            throw JobFailed("the server does not write audio CDs");
        // Every track is checked before the first is uploaded, so one the server cannot decode
        // does not leave a half-filled session behind.
        for (const std::string& p : paths) {
            std::string kind = audioKind(p);
            if (kind == "mp3" && !client.hasFeature("mp3"))
                throw JobFailed("the server does not decode MP3: " + p);
            if (kind == "ogg" && !client.hasFeature("ogg"))
                throw JobFailed("the server does not decode Ogg Vorbis: " + p);
        }
        uploadTracks(client, paths, nullptr);
        return;
    }
    printWarnings(client.display(), content.warnings);
    uploadTree(client, content.entries);
    // Long names, modes and times survive only with these extensions.
    client.require("setJoliet");
    // Both extensions are asked for after the tree is uploaded, with require, so a refusal ends
    // the command before a job starts.
    client.require("setRockRidge");
}

// Checks the kind of content against the paths, all of it before connecting. needContent is false
// for a burn with --session, where no paths at all means the stored session is burned as it is.
void checkContent(const ParsedArgs& a, const std::vector<std::string>& paths, bool needContent)
{
    if (a.has("image") && (a.has("audio") || !paths.empty()))
        throw UsageError("--image takes the image file alone");
    if (a.has("image") && !fileExistsRegular(a.value("image")))
        throw UsageError("not a file: " + a.value("image"));
    // Comes after the test for a regular file, so that a missing file is reported as missing and
    // not as a wrong format.
    if (a.has("image") && !isIsoImage(a.value("image")))
        throw UsageError("not an ISO 9660 image (no volume descriptor at sector 16): " + a.value("image"));
    // The type is judged by the name alone; the contents of a track are not read here.
    if (a.has("audio"))
        for (const std::string& p : paths)
            if (audioKind(p).empty())
                throw UsageError("not a WAV, MP3 or Ogg file (by its name): " + p);
    if (needContent && paths.empty() && !a.has("image"))
        throw UsageError("nothing to burn: name files or directories (or --image FILE, --session NAME)");
}

// The server keeps a named session only for a user who logged in: an
// anonymous connection's session is removed when the connection ends.
void requireLoginToKeep(const Settings& settings, const std::string& what)
{
    if (settings.user.empty())
        throw UsageError(what +
                         " needs a session kept on the server, and the server keeps sessions only for "
                         "users who log in: give --user USER (or set ORVANTA_USER)");
}

// Whether the user has a session of this name on the server.
bool sessionExists(Client& client, const std::string& name)
{
    // Names arrive encoded behind "HINT ", so they are decoded before they are compared with what
    // the user typed.
    Reply list = client.require("listSessions");
    for (const std::string& line : list.lines)
        if (line.rfind("HINT ", 0) == 0 && decodeName(line.substr(5)) == name)
            return true;
    return false;
}

// Opens the named session to add to it, or with --replace starts it
// afresh; returns what happened, for the closing message.
std::string openNamedSession(Client& client, const ParsedArgs& a)
{
    const std::string name = a.value("session");
    // Asked before the session is opened: afterwards the name could be in the list either way, and
    // the message could not tell new from old.
    bool existed = sessionExists(client, name);
    if (a.has("replace")) {
        // With --replace the server is told to start a new session under the name, whether or not
        // one existed; only the message differs.
        client.require("newSession " + encodeName(name));
        return (existed ? "replaced the session " : "uploaded into the new session ") + name;
    }
    Reply opened = client.require("openSession " + encodeName(name));
    if (!existed)
        return "uploaded into the new session " + name;
    // The counts come from the hint lines of the reply to openSession; a count the server does not
    // send stays 0.
    long files = 0, tracks = 0;
    for (const std::string& l : opened.lines) {
        parseHintNumber(l, "HINT files ", files);
        parseHintNumber(l, "HINT tracks ", tracks);
    }
    return "added to the session " + name + " (it held " + std::to_string(files) + " files, " + std::to_string(tracks) +
           " tracks)";
}

// Burns in one of three ways: a stored session as it is, a named session with new content added,
// or an unnamed session made for this job. The ways meet again at the job options, which must
// follow the opening of the session.
int runBurn(Settings& settings, const ParsedArgs& a)
{
    const std::vector<std::string>& paths = a.words;
    // --eject is in the command's option table, so that it gets this explanation and not the
    // "unknown option" of parseArgs.
    if (a.has("eject"))
        throw UsageError(
            "--eject: the server ejects by itself after a job (its ejectOnDone setting); "
            "the protocol has no eject command");
    checkContent(a, paths, !a.has("session"));
    checkJobOptions(a);
    checkSessionName(settings, a);
    Content content = readContent(a, paths);
    // A session name with nothing to upload means: burn what the server already holds.
    bool burnStored = a.has("session") && paths.empty() && !a.has("image");
    if (burnStored)
        requireLoginToKeep(settings, "burn --session NAME without files");
    // Declared before the Session and so destroyed after it: it lasts until the connection has
    // ended.
    RunningJob running("burn");
    Session s(settings);
    checkAgainstServer(s.client, a);
    if (burnStored) {
        // Checked first, so that a mistyped name ends here and is not passed on to openSession.
        if (!sessionExists(s.client, a.value("session")))
            throw JobFailed("there is no session " + a.value("session") +
                            " on the server (orvanta sessions lists yours)");
        s.client.require("openSession " + encodeName(a.value("session")));
    } else if (a.has("session") && !settings.user.empty()) {
        // Only a user who logged in gets here; an anonymous burn with --session takes the branch
        // below, with a warning and an unnamed session.
        s.progress.message(openNamedSession(s.client, a));
        fillSession(s.client, a, paths, content);
    } else {
        if (a.has("session"))
            s.progress.message("warning: without a login the server does not keep the session " + a.value("session") +
                               " after this burn");
        s.client.require("newSession");
        fillSession(s.client, a, paths, content);
    }
    // The disc is closed unless --multi asks to leave it open for another session. Like the job
    // options, this has to be sent after the session is opened.
    if (!a.has("multi"))
        s.client.require("setCloseCD");
    sendJobOptions(s.client, a);
    // The callback has to be in place before the job starts, because the call that runs the job
    // returns only with the final reply.
    watchWriters(s, a);
    std::string words;
    // The words of the job are joined by an underscore: --multi with --offline sends "burnSession
    // multi_offline", and neither sends "burnSession" alone.
    if (a.has("multi"))
        words = "multi";
    if (a.has("offline"))
        words += words.empty() ? "offline" : "_offline";
    Reply r = s.client.job(words.empty() ? "burnSession" : "burnSession " + words);
    if (!r.ok)
        throw JobFailed(r.text);
    // The exact text of the reply tells an offline burn from a finished one; here the disc is not
    // written yet, so no "done" line is printed.
    if (r.text == "burning offline") {
        // From here the server sends nothing and reads nothing: closing is
        // safe, and a "quit" would only be taken for a cancel.
        s.quitAtEnd = false;
        s.progress.finish();
        s.progress.message("the server burns offline; insert the disc when it asks for one");
        return 0;
    }
    std::string what = copiesText(a, "disc written", "discs written");
    reportDone(s, a.has("verify") ? what + " and verified" : what, r);
    return 0;
}

// Fills a named session and leaves it on the server without starting a job. Login, name and
// content are checked before connecting, and content is required even though a session is named.
int runUpload(Settings& settings, const ParsedArgs& a)
{
    if (!a.has("session"))
        throw UsageError("upload needs --session NAME (the session stays on the server)");
    requireLoginToKeep(settings, "upload");
    checkSessionName(settings, a);
    checkContent(a, a.words, true);
    Content content = readContent(a, a.words);
    Session s(settings);
    // The text is kept back until the upload has succeeded, since it speaks of it as done; a burn
    // shows it before uploading.
    std::string what = openNamedSession(s.client, a);
    fillSession(s.client, a, a.words, content);
    s.progress.finish();
    s.progress.message(what);
    return 0;
}

// Copies a file the server left out of the image (it holds only a marker
// for it) into the image, padded to whole sectors.
void fillInFile(const LocalEntry& e, int64_t size, FILE* out)
{
    // The server laid out the image for the size it was told, so another size would shift
    // everything that follows.
    if (e.size != size)
        throw JobFailed(e.local + " changed while the image was made");
    FILE* in = std::fopen(e.local.c_str(), "rb");
    if (in == nullptr)
        throw JobFailed("cannot read " + e.local + ": " + std::strerror(errno));
    std::vector<char> block(65536);
    // Exactly size bytes are copied, even if the file has grown since. A file of 70000 bytes is
    // read as 65536 and then 4464.
    int64_t left = size;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        size_t n = std::fread(block.data(), 1, want, in);
        // A read error and an early end of the file both give 0 and end the job: the room in the
        // image could not be filled.
        if (n == 0) {
            std::fclose(in);
            throw JobFailed(e.local + " became shorter while the image was made");
        }
        std::fwrite(block.data(), 1, n, out);
        left -= static_cast<int64_t>(n);
    }
    std::fclose(in);
    // 70000 bytes leave 368 in the last sector, so 1680 zeros follow. The outer remainder turns
    // the 2048 of an exact fit into 0.
    int64_t pad = (2048 - size % 2048) % 2048;
    std::vector<char> zeros(static_cast<size_t>(pad), 0);
    // Write errors are not tested here: they stick to the stream, and runImage asks for them once
    // at the end.
    std::fwrite(zeros.data(), 1, zeros.size(), out);
}

// Builds an image from two sources: sectors the server streams back and big local files it only
// marks. Both are written to the output in the order the server's lines come, which is the order
// of the image.
int runImage(Settings& settings, const ParsedArgs& a)
{
    if (!a.has("output"))
        throw UsageError("image needs -o FILE");
    if (a.words.empty())
        throw UsageError("image needs the files or directories to put into it");
    checkJobOptions(a);
    std::string outPath = a.value("output");
    std::vector<std::string> warnings;
    // The entries must keep their order until the end, because the server's markers point into
    // them by index.
    std::vector<LocalEntry> entries = collectTree(a.words, warnings);
    RunningJob running("image " + outPath);
    Session s(settings);
    printWarnings(s.progress, warnings);
    s.client.require("newSession");
    // The server needs only the names and sizes of big files: their bytes
    // are put into the image here, as it streams back.
    uploadTree(s.client, entries, 65536);
    s.client.require("setJoliet");
    s.client.require("setRockRidge");
    sendJobOptions(s.client, a);

    // The image grows under another name in the same directory, so a failed run leaves an existing
    // output file as it was, and the final rename stays within one file system.
    std::string partPath = outPath + ".part";
    FILE* out = std::fopen(partPath.c_str(), "wb");
    if (out == nullptr)
        throw JobFailed("cannot write " + partPath + ": " + std::strerror(errno));
    // Closes and removes the unfinished file on any way out. It refers to the variable out itself,
    // so setting that to null after fclose prevents a second close.
    struct Cleanup {
        FILE*& f;
        std::string path;
        bool keep = false;
        ~Cleanup()
        {
            if (f)
                std::fclose(f);
            if (!keep)
                ::unlink(path.c_str());
        }
    } cleanup{out, partPath};

    // The loop reads the connection directly, because raw sectors come between the reply lines and
    // have to be taken off the stream at the right moment.
    Connection& link = s.client.connection();
    s.progress.setOperation(Progress::Operation::image);
    link.sendLine("createImage");
    std::vector<char> sector(2048);
    long sectors = 0;
    for (;;) {
        std::string line;
        Connection::Read r = link.readLine(line, [] { return interruptCount > 0; });
        if (r == Connection::Read::interrupted) {
            // The server is still in the middle of sending sectors, so the connection is closed
            // without the usual goodbye.
            s.quitAtEnd = false;
            throw JobFailed("image cancelled");
        }
        if (r == Connection::Read::end)
            throw JobFailed("the server closed the connection during the image");
        if (isFinalReply(line)) {
            // The first word is the status and the rest is the message; a line without a space
            // gives an empty message.
            if (line.rfind("OK", 0) != 0)
                throw JobFailed(line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ') + 1));
            break;
        }
        int code = 0;
        std::string text;
        // A 701 line is followed at once by 2048 raw bytes. They must be read before the next
        // line, or their contents would be taken for text.
        if (splitStatus(line, code, text) && code == 701) {
            if (!link.readBytes(sector.data(), sector.size()))
                throw JobFailed("the server closed the connection inside a sector");
            std::fwrite(sector.data(), 1, sector.size(), out);
            ++sectors;
            continue;
        }
        // A 702 line stands in for a whole file: its size and encoded name come from the server,
        // its bytes from the local disk.
        if (splitStatus(line, code, text) && code == 702) {
            long long size = 0;
            char name[1100] = {};
            // The width 1023 keeps sscanf inside the array with its closing zero. %s stops at a
            // space, so the name has to arrive encoded.
            if (std::sscanf(text.c_str(), "%lld %1023s", &size, name) != 2)
                throw JobFailed("cannot read the server's line: " + line);
            std::string ref = decodeName(name);
            // "f12" means entries[12]. A name of another form gets the index entries.size(), which
            // the test below refuses.
            size_t index =
                ref.size() > 1 && ref[0] == 'f' ? std::strtoul(ref.c_str() + 1, nullptr, 10) : entries.size();
            if (index >= entries.size() || entries[index].directory)
                throw JobFailed("the server asks for a file this client did not announce: " + ref);
            fillInFile(entries[index], size, out);
            continue;
        }
        // What is neither data nor the final reply is news about the job and goes to the display.
        s.progress.serverLine(line);
    }
    // One test covers all the writes above: fflush forces out what is still buffered, and ferror
    // remembers an earlier failure, such as a full disk.
    if (std::fflush(out) != 0 || std::ferror(out) != 0)
        throw JobFailed("cannot write " + partPath + ": " + std::strerror(errno));
    std::fclose(out);
    out = nullptr;
    if (::rename(partPath.c_str(), outPath.c_str()) != 0)
        throw JobFailed("cannot rename " + partPath + ": " + std::strerror(errno));
    // Set only after the rename has worked; if that fails, the partial file is removed.
    cleanup.keep = true;
    s.progress.finish();
    s.progress.message("image written to " + outPath);
    return 0;
}

// Copies from the server's own reading drive, so no session is opened and nothing is uploaded: the
// options go straight to the connection.
int runCopy(Settings& settings, const ParsedArgs& a)
{
    if (!a.words.empty())
        throw UsageError("copy takes no arguments");
    checkJobOptions(a);
    RunningJob running("copy");
    Session s(settings);
    // Asked before any option is sent, since a server without this feature can do nothing with
    // them.
    if (!s.client.hasFeature("copySupport"))
        throw JobFailed("the server does not copy discs");
    checkAgainstServer(s.client, a);
    if (!a.has("multi"))
        s.client.require("setCloseCD");
    sendJobOptions(s.client, a);
    s.progress.setOperation(Progress::Operation::copy);
    watchWriters(s, a);
    Reply r = s.client.job("burnCopy");
    if (!r.ok)
        throw JobFailed(r.text);
    reportDone(s, copiesText(a, "disc copied", "copies written"), r);
    return 0;
}

int runBlank(Settings& settings, const ParsedArgs& a)
{
    std::string mode = a.words.empty() ? "fast" : a.words[0];
    // The mode becomes part of the protocol line, so only the two known words are let through; no
    // word at all means fast.
    if (a.words.size() > 1 || (mode != "fast" && mode != "all"))
        throw UsageError("blank takes fast or all");
    checkJobOptions(a);
    RunningJob running("blank " + mode);
    Session s(settings);
    sendJobOptions(s.client, a);
    s.progress.setOperation(Progress::Operation::blank);
    Reply r = s.client.job("blank " + mode);
    if (!r.ok)
        throw JobFailed(r.text);
    reportDone(s, "the disc is blank", r);
    return 0;
}

// Needs no Session: the status page is fetched by its own request. --json prints the body
// unchanged, for use by other programs.
int runStatus(Settings& settings, const ParsedArgs& a)
{
    if (!a.words.empty())
        throw UsageError("status takes no arguments");
    std::string body = fetchStatusJson(settings);
    std::cout << (a.has("json") ? body : formatStatus(body));
    return 0;
}

int runSessions(Settings& settings, const ParsedArgs& a)
{
    if (!a.words.empty())
        throw UsageError("sessions takes no arguments");
    Session s(settings);
    Reply list = s.client.require("listSessions");
    bool any = false;
    for (const std::string& line : list.lines) {
        if (line.rfind("HINT ", 0) != 0)
            continue;
        std::string name = line.substr(5);
        Reply info = s.client.command("getSessionInfo " + encodeName(name));
        // Set anew for each session; a count missing from the reply is printed as 0.
        long files = 0, tracks = 0;
        for (const std::string& l : info.lines) {
            parseHintNumber(l, "HINT files ", files);
            parseHintNumber(l, "HINT tracks ", tracks);
        }
        // The list goes to standard output with tabs between the columns, while messages go to
        // standard error, so a script can read the list alone.
        std::cout << name << "\t" << files << " files\t" << tracks << " tracks\n";
        any = true;
    }
    if (!any)
        s.progress.message(s.settings.user.empty() ? "no sessions: the server keeps sessions only for users who log in"
                                                   : "no sessions on the server for " + s.settings.user);
    return 0;
}

// Works on the jobs running on this machine and opens no connection itself, so the settings are
// not used.
int runCancel(Settings&, const ParsedArgs& a)
{
    if (!a.words.empty())
        throw UsageError("cancel takes no arguments");
    std::string report;
    int reached = cancelRunningJobs(report);
    // The report is printed before the count is looked at, so it appears even when the command
    // then fails.
    std::cout << report;
    if (reached == 0)
        throw JobFailed("no orvanta job is running for you here");
    return 0;
}

}  // namespace

const std::vector<OptionDef>& commonOptions()
{
    // Built at the first call and kept to the end of the program, so the reference returned stays
    // valid. The short letters q, v and h are taken here, and a command's own options should not
    // use them again.
    static const std::vector<OptionDef> options = {
        {"host", true}, {"port", true},        {"user", true},        {"password-file", true}, {"timeout", true},
        {"tls", false}, {"fingerprint", true}, {"quiet", false, 'q'}, {"verbose", false, 'v'}, {"help", false, 'h'},
    };
    return options;
}

// The fields stand in the order of CommandDef: name, synopsis, help, options, function. The
// options listed here decide what parseArgs accepts for a command and which options take a value,
// so a new option needs an entry here as well as its help text.
const std::vector<CommandDef>& commands()
{
    static const std::vector<CommandDef> list = {
        {"burn",
         "burn [options] DIR|FILE...  |  burn --audio TRACK...  |  burn --image FILE.iso",
         "Writes files and directories (with their modes and times) as a data disc, audio tracks\n"
         "(WAV, MP3, Ogg) as an audio CD, or an ISO image as it is. A directory's contents go to\n"
         "the root of the disc.\n"
         "  --copies N       copies, written in parallel on the free writers\n"
         "  --speed N        writing speed\n"
         "  --medium KIND    CD-R, CD-RW, DVD-R, DVD-RW, DVD+R or DVD+RW\n"
         "  --multi          leave the disc open for another session\n"
         "  --verify         compare the disc with the data after writing\n"
         "  --volume-id ID   the disc's name (up to 32 characters)\n"
         "  --writer W       use only writer W: its number (as orvanta status shows it)\n"
         "                   or its name\n"
         "  --offline        let the server finish the job alone (orvanta ends at once)\n"
         "  --session NAME   upload into the named session (kept on the server), adding to\n"
         "                   what it holds; without files, burn that session as it is\n"
         "  --replace        with --session: empty the session first\n",
         {{"audio", false},
          {"image", true},
          {"copies", true},
          {"speed", true},
          {"medium", true},
          {"multi", false},
          {"verify", false},
          {"eject", false},
          {"volume-id", true},
          {"writer", true},
          {"offline", false},
          {"session", true},
          {"replace", false}},
         runBurn},
        {"upload",
         "upload --session NAME [--replace] [--audio] DIR|FILE...",
         "Uploads into a session that stays on the server, to be burned later with\n"
         "orvanta burn --session NAME. It needs a login (the server keeps no anonymous\n"
         "session). What the session holds already stays and the upload adds to it.\n"
         "  --replace   empty the session first\n",
         {{"session", true}, {"audio", false}, {"image", true}, {"replace", false}},
         runUpload},
        {"image",
         "image [options] DIR|FILE... -o OUT.iso",
         "Has the server build the ISO image of the files and streams it into OUT.iso. Big files\n"
         "are not uploaded: the server leaves room for them and orvanta fills them in.\n"
         "  -o, --output FILE  where the image goes\n"
         "  --volume-id ID     the image's name\n",
         {{"output", true, 'o'}, {"volume-id", true}},
         runImage},
        {"copy",
         "copy [--copies N] [--speed N] [--medium KIND] [--verify] [--writer N] [--multi]",
         "Copies the disc in the server's reading drive onto blank discs.\n",
         {{"copies", true}, {"speed", true}, {"medium", true}, {"verify", false}, {"writer", true}, {"multi", false}},
         runCopy},
        {"blank",
         "blank [fast|all] [--speed N] [--writer N]",
         "Blanks a rewritable disc: fast (the table of contents, the default) or all.\n",
         {{"speed", true}, {"writer", true}},
         runBlank},
        {"status",
         "status [--json]",
         "Shows the writers, queues, sessions and the last jobs from the server's status page.\n"
         "  --json   print the server's /status.json as it is\n",
         {{"json", false}},
         runStatus},
        {"sessions", "sessions", "Lists your sessions on the server with their files and tracks.\n", {}, runSessions},
        {"cancel",
         "cancel",
         "Cancels the orvanta jobs you are running on this machine (as Ctrl-C in their terminal\n"
         "would): each sends cancel to the server and ends with its answer.\n",
         {},
         runCancel},
    };
    return list;
}
