#include "store/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Encoding.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "base/KeyValue.h"
#include "base/Log.h"
#include "base/Md5Digest.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"
#include "config/Config.h"
#include "store/Store.h"

namespace {

// Follows links, and answers false for a path that cannot be examined.
bool isDirectory(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long perSessionLimitKB() { return static_cast<long>(config().active().maxMBytesPerSession) * 1024; }

// The parent directory of a path ("" when it has none).
String parentOf(const String& path)
{
    // A slash at index 0 counts as none, so "/a" gives "" as well.
    int slash = path.lastIndexOf("/");
    return slash > 0 ? path.substring(0, slash) : String();
}

// True when the name has no component that names anything below the track
// (only empty and "." components), so it would stand for the track itself.
bool namesTrackItself(const char* name)
{
    bool itself = true;
    // The returned value decides whether the walk goes on, so it stops at the first real
    // component: "./a" ends at "a" with false, while an empty name leaves the initial true.
    forEachPathComponent(name, [&itself](const char* part, int length) {
        itself = length == 1 && *part == '.';
        return itself;
    });
    return itself;
}

}  // namespace

// --- construction and end ------------------------------------------------------

Session::Session(Store& store, ClientChannel* conn, const char* name, const String& path)
    : connection(conn), dirName(name), sessionDir(stripTrailingSlashes(path)), owner(store)
{
    connectionNumber = conn ? conn->number() : 0;
    struct stat st;
    if (::stat(sessionDir.c_str(), &st) == 0) {
        // An info file that a crash left out of date is not believed: the
        // counters come from what the directory holds, so the next track is
        // a new one and the quotas see every byte.
        if (!currentCounters(sessionDir, files, tracks, sizeInKBytes))
            throw Exception("internal error: Cannot read sessionInfo.");
        Log::process().printf3("read previous session: files=%d, tracks=%d, size_KB=%d", files, tracks,
                               static_cast<int>(sizeInKBytes));
        // The open mark goes in at once: if the process dies before the destructor runs, the next
        // opening finds the mark and measures the directory instead of believing old counters.
        writeInfoFile(sessionDir, files, tracks, sizeInKBytes, true);
    } else {
        createInfoFile(sessionDir);
    }
}

Session::~Session()
{
    if (audioToWAV) {
        try {
            closeAudioTrack();
        } catch (const Exception& e) {
            logWrite(logErrors, String("exception: ").append(e.getMessage()));
        }
    }
    closeOpenFile();
    writeInfo();
    owner.unregister(this);
    if (config().removeSessions) {
        try {
            owner.removeSession(dirName.c_str());
        } catch (const Exception& e) {
            logWrite(logErrors, String("exception: ").append(e.getMessage()));
        }
    }
}

void Session::createInfoFile(const String& path)
{
    makePrivateDirectories(path);
    if (!writeInfoFile(path, 0, 0, 0, true))
        throw Exception("internal error: Cannot create infofile.");
}

// Leaves out the open mark, which is what lets readInfoFile trust the counters later.
void Session::writeInfo() { writeInfoFile(sessionDir, files, tracks, sizeInKBytes, false); }

// Writes under a second name and renames it into place, so a reader finds either the old file or
// the complete new one. On failure the old info file stays as it was.
bool Session::writeInfoFile(const String& path, int filesValue, int tracksValue, long sizeValue, bool open)
{
    String info = joinPath(path, infoFileName);
    String fresh = joinPath(path, newInfoFileName);
    char text[128];
    // Three numbers of at most 11 characters, the keys and the open mark come to 69 characters,
    // well within the buffer.
    int n = std::snprintf(text, sizeof text, "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n%s", static_cast<int>(sizeValue),
                          filesValue, tracksValue, open ? "open=1\n" : "");
    UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    // On the disk before the rename, so that not even a power cut leaves an
    // empty file under the info file's name.
    bool written = ::write(fd.get(), text, static_cast<size_t>(n)) == n && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(fresh.c_str(), info.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// For blank and "#" lines this returns false and leaves key and value untouched. The line end is
// cut off before the split, so it cannot become part of the value.
bool Session::splitInfoLine(const char* line, String& key, String& value)
{
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '#' || *p == 0 || *p == '\n' || *p == '\r')
        return false;
    splitKeyValue(p, p + std::strcspn(p, "\r\n"), key, value);
    return true;
}

// True means only that the file could be opened. A counter whose line is missing keeps the
// caller's value, so whoever needs reliable numbers has to ask for trusted too.
bool Session::readInfoFile(const String& path, int& filesOut, int& tracksOut, long& sizeOut, bool* trusted)
{
    String info = joinPath(path, infoFileName);
    UniqueFile f(std::fopen(info.c_str(), "r"));
    if (!f) {
        if (trusted)
            *trusted = false;
        return false;
    }
    bool sawSize = false, wasOpen = false;
    char text[1024];
    while (std::fgets(text, sizeof text, f.get())) {
        String key, value;
        if (!splitInfoLine(text, key, value))
            continue;
        long number = std::strtol(value.c_str(), nullptr, 10);
        if (key.equals("sizeInKBytes")) {
            sizeOut = number;
            sawSize = true;
        } else if (key.equals("files")) {
            filesOut = static_cast<int>(number);
        } else if (key.equals("tracks")) {
            tracksOut = static_cast<int>(number);
        } else if (key.equals(openMark)) {
            wasOpen = number != 0;
        }
    }
    // The size line must have been seen, so an empty file is not taken for a session with zero
    // counters.
    if (trusted)
        *trusted = sawSize && !wasOpen && !std::ferror(f.get());
    return true;
}

namespace {

// Rounds up, as the accounted writes do: 1 byte and 1024 bytes count 1 KB, 1025 bytes count 2, and
// an empty file counts 0.
long kilobytesOf(const struct stat& st) { return static_cast<long>((st.st_size + 1023) / 1024); }

// Files and links below a data track, and their size; links are not followed.
void measureTree(const String& path, int& files, long& sizeInKB, int depth)
{
    std::vector<String> names;
    // The depth bound ends the recursion in very deep trees. What lies below it, or in a directory
    // that cannot be read, adds nothing.
    if (depth > 64 || !readDirectory(path, names))
        return;
    for (const String& name : names) {
        String child = joinPath(path, name.c_str());
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            measureTree(child, files, sizeInKB, depth + 1);
        } else {
            // A link or special file counts as a file but adds no size.
            ++files;
            if (S_ISREG(st.st_mode))
                sizeInKB += kilobytesOf(st);
        }
    }
}

}  // namespace

bool Session::measure(const String& path, int& filesOut, int& tracksOut, long& sizeOut)
{
    std::vector<String> names;
    if (!readDirectory(path, names))
        return false;
    int filesFound = 0, highest = 0;
    long size = 0;
    for (const String& name : names) {
        int number = 0;
        // Only the start of the name has to match, so "track002.iso" gives 2, and entries of other
        // names are skipped.
        if (std::sscanf(name.c_str(), "track%d", &number) != 1)
            continue;
        // The track counter is the highest number, not how many there are: with track001 and
        // track003 it becomes 3, and newTrack goes on with track004 instead of reusing a name.
        if (number > highest)
            highest = number;
        String track = joinPath(path, name.c_str());
        struct stat st;
        if (::lstat(track.c_str(), &st) != 0)
            continue;
        // A track that is a single file adds its size but not to the file counter, which covers
        // only what lies in directory tracks.
        if (S_ISDIR(st.st_mode))
            measureTree(track, filesFound, size, 0);
        else if (S_ISREG(st.st_mode))
            size += kilobytesOf(st);
    }
    filesOut = filesFound;
    tracksOut = highest;
    sizeOut = size;
    return true;
}

// The info file is the quick way and measuring the fallback. An untrusted file may already have
// filled the outputs; measure overwrites all three when it succeeds.
bool Session::currentCounters(const String& path, int& filesOut, int& tracksOut, long& sizeOut)
{
    bool trusted = false;
    if (readInfoFile(path, filesOut, tracksOut, sizeOut, &trusted) && trusted)
        return true;
    if (!measure(path, filesOut, tracksOut, sizeOut))
        return false;
    Log::process().printf3("measured session %s: files=%d, tracks=%d, size_KB=%ld", path.c_str(), filesOut, tracksOut,
                           sizeOut);
    return true;
}

// Takes the numbers as they stand, even from a file that still has the open mark. The size starts
// from the caller's value, so a missing line leaves it unchanged.
void Session::readInfo(const String& path, int& filesOut, int& tracksOut, int& sizeOut)
{
    long size = sizeOut;
    if (!readInfoFile(path, filesOut, tracksOut, size))
        throw Exception("internal error: Cannot read sessionInfo.");
    sizeOut = static_cast<int>(size);
}

// --- tracks ----------------------------------------------------------------------

const char* Session::trackSuffix(const char* kind)
{
    if (std::strcmp(kind, "image") == 0 || std::strcmp(kind, "iso") == 0)
        return ".iso";
    // These three kinds share one suffix, so trackKind answers "wav" for each of them.
    if (std::strcmp(kind, "wav") == 0 || std::strcmp(kind, "mp3") == 0 || std::strcmp(kind, "ogg") == 0)
        return ".wav";
    return "";
}

const char* Session::trackKind(const String& path)
{
    if (path.endsWith(".iso"))
        return "image";
    if (path.endsWith(".wav"))
        return "wav";
    return "dir";
}

// Only chooses the name and makes it current; nothing is created on disk, which is left to the
// caller. With tracks at 4, the kind "iso" gives track005.iso.
String Session::newTrack(const char* kind, std::unique_ptr<TrackConversion> conversion)
{
    // closeAudioTrack without a conversion reports an internal error, so it
    // is only called when one runs.
    if (audioToWAV)
        closeAudioTrack();
    audioToWAV = std::move(conversion);
    ++tracks;
    char name[64];
    std::snprintf(name, sizeof name, "track%03d%s", tracks, trackSuffix(kind));
    currentTrack = joinPath(sessionDir, name);
    trackNumber = tracks;
    // The cached facts describe the previous track and would let dataPath skip checks for this
    // one.
    forgetTrackState();
    return currentTrack;
}

void Session::closeAudioTrack()
{
    if (!audioToWAV) {
        Log::process().debug("audioToWAV", "%s", "Session::closeAudioTrack()");
        logWrite(logErrors, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    std::unique_ptr<TrackConversion> running = std::move(audioToWAV);
    running->finish(*this);
}

// A conversion is finished before the directory is listed, so that its track is complete when the
// walk reaches it. Number 0 makes nextTrack look for track 1.
String Session::firstTrack()
{
    if (audioToWAV)
        closeAudioTrack();
    trackNumber = 0;
    return nextTrack();
}

String Session::nextTrack()
{
    std::vector<String> names;
    if (!readDirectory(sessionDir, names))
        return String();
    String found;
    for (const String& name : names) {
        int number = 0;
        if (std::sscanf(name.c_str(), "track%d", &number) == 1 && number == trackNumber + 1) {
            found = joinPath(sessionDir, name.c_str());
            break;
        }
    }
    if (found.isEmpty())
        return String();
    // A track that is there but cannot be looked at (a link to a file gone
    // since) is still the session's track: the burn then says what is wrong
    // with it, instead of finding the session empty.
    struct stat st;
    if (::lstat(found.c_str(), &st) != 0)
        return String();
    currentTrack = found;
    forgetTrackState();
    ++trackNumber;
    return found;
}

// --- data files --------------------------------------------------------------------

void Session::closeOpenFile() { openFile.reset(); }

// Each of these values lets a later call skip a look at the disk. Clearing them costs just that
// look, while keeping them past a change of track would give wrong answers.
void Session::forgetTrackState()
{
    trackIsDirectory = false;
    trackHasNoLinks = false;
    knownDirectory = String();
}

// Turns a client's name into a path in the current directory track. If there is no current track,
// or it is a single file such as track001.iso, a new directory track is begun for it.
String Session::dataPath(const char* name)
{
    // Every change to the track ends the file being uploaded (mode and time
    // untouched); later data for it is refused instead of landing in a file
    // that may just have been removed or replaced.
    closeOpenFile();
    // Before a track is begun, so that a refused name leaves no empty track behind.
    checkFileName(name);
    if (!trackIsDirectory) {
        if (!currentTrack.isEmpty() && isDirectory(currentTrack)) {
            trackIsDirectory = true;
        } else {
            newTrack("dir");
            // A track this session made itself holds no link until linkFile
            // puts one there: the names need no checking until then.
            if (::mkdir(currentTrack.c_str(), 0700) == 0)
                trackIsDirectory = trackHasNoLinks = true;
        }
    }
    // If the mkdir above did not succeed, the flag is still false and the names are checked as in
    // an older track.
    if (!trackHasNoLinks)
        checkLinks(name);
    return joinPath(currentTrack, name);
}

void Session::checkLinks(const char* name)
{
    // Not only while this connection has made links: walking the tracks
    // (firstTrack/nextTrack) can make an older track current, with links an
    // earlier connection put there.
    if (currentTrack.isEmpty() || (!trackIsDirectory && !isDirectory(currentTrack)))
        return;
    // Each leading part is examined in turn: for "a/b/c" these are a, a/b and a/b/c below the
    // track. Parts that do not exist yet pass, as the upload is going to make them.
    String prefix = currentTrack;
    forEachPathComponent(name, [&prefix](const char* part, int length) {
        prefix.append('/').append(part, length);
        struct stat st;
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw Exception("file name contains link");
        return true;
    });
}

void Session::putFileStart(const char* name)
{
    closeOpenFile();
    // A name without a real component would put a file in place of the
    // whole track.
    if (namesTrackItself(name)) {
        logWrite(logCommands, "Session::putFileStart: fopen");
        throw Exception("cannot open file");
    }
    filePath = dataPath(name);
    // Files come in runs into the same directory: it is made once.
    String parent = parentOf(filePath);
    if (!parent.equals(knownDirectory) && makePrivateDirectories(parent))
        knownDirectory = parent;
    // Only when something is in the way is there anything to delete.
    int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        owner.removeTree(filePath.c_str());
        fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    openFile.reset(fd);
    if (!openFile.valid()) {
        logWrite(logCommands, "Session::putFileStart: fopen");
        throw Exception("cannot open file");
    }
    ++files;
}

void Session::putFileContinue(const char* data, long length)
{
    if (!openFile.valid()) {
        logWrite(logCommands, "Session::putFileContinue: no open file");
        throw Exception("no open file");
    }
    copy(data, openFile.get(), length);
}

void Session::putFileData(InputStream& stream, long length)
{
    if (!openFile.valid()) {
        discard(stream, length);
        logWrite(logCommands, "Session::putFileContinue: no open file");
        throw Exception("no open file");
    }
    copy2(stream, openFile.get(), length);
}

// With a negative mode the file is just closed, and neither mode nor time is set. Without an open
// file nothing happens.
void Session::closeFile(int mode, time_t time)
{
    if (!openFile.valid())
        return;
    if (mode >= 0) {
        // Through the open descriptor: no path to look up again. Nothing is
        // written after this, so the times stay as set.
        int fd = openFile.get();
        ::fchmod(fd, static_cast<mode_t>(mode) & 07777);
        struct timespec times[2] = {{time, 0}, {time, 0}};
        ::futimens(fd, times);
    }
    closeOpenFile();
}

void Session::putFile(InputStream& stream, const char* name, long length, int mode, time_t time)
{
    try {
        // Refused before the file is made (or an old one replaced).
        checkRoom(length);
        putFileStart(name);
    } catch (...) {
        discard(stream, length);
        throw;
    }
    Upload upload(*this, Upload::file);
    putFileData(stream, length);
    closeFile(mode, time);
    upload.keep();
}

void Session::putDummy(const String& text, const char* name, long length, int mode, time_t time)
{
    checkRoom(length > text.length() ? length : text.length());
    putFileStart(name);
    Upload upload(*this, Upload::file);
    copy(text.c_str(), openFile.get(), text.length());
    long written = text.length();
    if (written < length) {
        std::unique_ptr<char[]> zeros(new char[dummyBlock]());
        while (written < length) {
            long n = length - written < dummyBlock ? length - written : dummyBlock;
            copy(zeros.get(), openFile.get(), n);
            written += n;
        }
    }
    closeFile(mode, time);
    upload.keep();
}

void Session::mkdir(const char* name, time_t time)
{
    String path = dataPath(name);
    // Missing parents are made as well, but the time set below applies to the last directory only.
    makePrivateDirectories(path);
    struct utimbuf times;
    times.actime = times.modtime = time;
    ::utime(path.c_str(), &times);
}

void Session::linkFile(const char* name, const char* target)
{
    String path = dataPath(name);
    makePrivateDirectories(parentOf(path));
    ::symlink(target, path.c_str());
    ++linkCount;
    // From here on dataPath has to run checkLinks for this track, since a later name could lead
    // through the new link.
    trackHasNoLinks = false;
}

// dataPath has closed the file being uploaded, so nothing is still being written in the tree that
// goes away.
void Session::remove(const char* name)
{
    String path = dataPath(name);
    makePrivateDirectories(parentOf(path));
    owner.removeTree(path.c_str());
    // The removal may have taken a known directory or the track itself.
    trackIsDirectory = false;
    knownDirectory = String();
}

// --- accounted writes ----------------------------------------------------------------

void Session::checkRoom(long length) const
{
    if (length > 0 && sizeInKBytes + (length + 1023) / 1024 > perSessionLimitKB())
        throw Exception("session to big");
}

Session::Upload::Upload(Session& s, Kind k) : session(s), kind(k), filesBefore(s.files), sizeBefore(s.sizeInKBytes) {}

Session::Upload::~Upload()
{
    if (kept)
        return;
    if (kind == file) {
        session.closeOpenFile();
        ::unlink(session.filePath.c_str());
        session.files = filesBefore;
    } else {
        // The decoder goes without finishing the track: nothing of it stays.
        session.audioToWAV.reset();
        if (!session.currentTrack.isEmpty())
            session.owner.removeTree(session.currentTrack.c_str());
        if (session.trackNumber == session.tracks && session.tracks > 0)
            --session.tracks;
        session.currentTrack = String();
        session.trackNumber = session.tracks;
        session.forgetTrackState();
    }
    long counted = session.sizeInKBytes - sizeBefore;
    if (counted > 0) {
        session.owner.giveBack(counted);
        session.sizeInKBytes = sizeBefore;
    }
}

void Session::copy(const char* data, FILE* file, long length) { copy(data, file ? ::fileno(file) : -1, length); }

void Session::copy(const char* data, int fd, long length)
{
    long kb = (length + 1023) / 1024;
    checkRoom(length);
    if (fd == -1)
        throw Exception("Session::copy: fd == -1");
    sizeInKBytes += kb;
    owner.write(data, length, fd);
}

void Session::copy2(InputStream& stream, FILE* file, long length) { copy2(stream, file ? ::fileno(file) : -1, length); }

void Session::copy2(InputStream& stream, int fd, long length)
{
    long remaining = length;
    try {
        checkRoom(length);
        if (fd == -1)
            throw Exception("Session::copy2: fd == -1");
        while (remaining > 0) {
            int want = remaining < streamBlock ? static_cast<int>(remaining) : streamBlock;
            // What arrived with the command line goes out from the stream's
            // own buffer; the rest is read in whole blocks.
            int got = want;
            const char* data = stream.takeBuffered(got);
            if (data == nullptr) {
                if (!copyBlock)
                    copyBlock.reset(new char[streamBlock]);
                got = stream.readFully(copyBlock.get(), want);
                data = copyBlock.get();
            }
            if (got <= 0) {
                remaining = 0;  // nothing more will come
                throw Exception("unexpected end of inStream");
            }
            remaining -= got;
            sizeInKBytes += (got + 1023) / 1024;
            owner.write(data, got, fd);
        }
    } catch (...) {
        // Whatever the client still sends for this command is not a command.
        discard(stream, remaining);
        throw;
    }
}

// Reads and drops length bytes to bring the stream to the next command. It returns quietly when
// the stream ends early, because callers already have an error to report.
void Session::discard(InputStream& stream, long length)
{
    char block[65536];
    while (length > 0) {
        int want = length < static_cast<long>(sizeof block) ? static_cast<int>(length) : static_cast<int>(sizeof block);
        int got = want;
        // The pointer only tells whether buffered bytes were taken; got then holds their number,
        // and the data itself is not used.
        if (stream.takeBuffered(got) == nullptr)
            got = stream.read(block, want);
        if (got <= 0)
            return;
        length -= got;
    }
}

// --- checksums -------------------------------------------------------------------------

void Session::md5Tree(ClientChannel& conn, const String& path, const String& displayName)
{
    std::vector<std::pair<dev_t, ino_t>> openDirs;
    md5Walk(conn, path, displayName, openDirs);
}

void Session::md5Walk(ClientChannel& conn, const String& path, const String& displayName,
                      std::vector<std::pair<dev_t, ino_t>>& openDirs)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A directory reached again through a link below itself would never
        // end the walk.
        for (const auto& seen : openDirs)
            if (seen.first == st.st_dev && seen.second == st.st_ino)
                return;
        std::vector<String> names;
        if (!readDirectory(path, names))
            throw Exception(String("Cannot read the directory ").append(displayName).append(" on the server"));
        openDirs.emplace_back(st.st_dev, st.st_ino);
        for (const String& name : names)
            md5Walk(conn, String(path).append('/').append(name), String(displayName).append('/').append(name),
                    openDirs);
        openDirs.pop_back();
        return;
    }
    UniqueFile f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw Exception(String("Cannot read ").append(displayName).append(" on the server"));
    Md5Digest digest;
    auto block = std::make_unique<unsigned char[]>(dummyBlock);
    long sinceReport = 0;  // bytes
    size_t n;
    while ((n = std::fread(block.get(), 1, dummyBlock, f.get())) > 0) {
        digest.update(block.get(), n);
        sinceReport += static_cast<long>(n);
        if (sinceReport > 1023L * 1024) {
            conn.sendStatus(711, String().append(sinceReport / 1024).append(" KB"), 10);
            sinceReport = 0;
        }
    }
    f.reset();
    conn.sendStatus(711, String().append(sinceReport / 1024).append(" KB"), 10);
    String hex(digest.finishHex());
    const char* shown = displayName.c_str();
    if (*shown == '/')
        ++shown;
    conn.sendStatus(710, String(hex).append("  ").append(encodeName(shown)), 10);
    logWrite(logTracing, String("710 ").append(hex).append("  ").append(shown));
}
