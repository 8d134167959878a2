/*
 * Keeps the books for a spool directory of session directories: which ones are open, how many KB
 * they hold together and how much room the file system has left. The constructor takes stock of
 * what is on disk; createSession then admits a connection into a slot, and a closing session gives
 * the slot back through unregister. Writes reserve their space under the lock and go to disk after
 * releasing it. When the quota or the free space runs short, freeSpace deletes inactive sessions,
 * the least recently changed first. The helpers that need the lock expect their caller to hold it,
 * since one thread must not lock a std::mutex twice.
 */
#include "store/Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/UniqueFile.h"
#include "base/WaitForService.h"
#include "base/Wiring.h"
#include "base/WriteAll.h"
#include "config/Config.h"
#include "store/Session.h"

namespace {

String imageFileOf(int writer) { return config().writers[writer].imageFile; }

}  // namespace

Store::Store()
{
    spoolDir = stripTrailingSlashes(config().active().spoolDir);
    maxOpenSessions = config().active().maxOpenSessions;
    // A table without slots would keep every client waiting for ever.
    if (maxOpenSessions < 1)
        maxOpenSessions = 1;
    // The table keeps this length, and a null entry is a free slot. The pointers do not own their
    // sessions; createSession hands ownership to its caller.
    sessions.assign(maxOpenSessions, nullptr);

    struct statfs fs;
    if (::statfs(spoolDir.c_str(), &fs) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Exception("spoolDir does not exist");
        throw Exception("cannot query the file system of spoolDir %s: %s", spoolDir.c_str(), std::strerror(errno));
    }
    // toBlocks divides by this value, so a file system that reports no block size gets a nonzero
    // fallback.
    blockSize = fs.f_bsize > 0 ? static_cast<int>(fs.f_bsize) : 1024;
    // A failed open is tolerated here: availableBlocks then queries by path instead of by
    // descriptor.
    spoolDirFd.reset(::open(spoolDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Widened to 64 bits before multiplying. With 4096-byte blocks, 100 MB becomes 25600 blocks.
    reservedBlocks = static_cast<int64_t>(config().active().reservedMBytes) * 1048576 / blockSize;

    maxSizeInKBytes = static_cast<long>(config().active().maxMBytesInSpoolDir) * 1024;
    sizeInKBytes = 0;

    if (!config().imageOnTheFly) {
        for (int i = 0; i < config().writerCount && i < writerSlots; ++i) {
            String image = imageFileOf(i);
            // Mode "w" creates the image or empties an old one, so a leftover image takes up no
            // space after a start.
            if (!UniqueFile(std::fopen(image.c_str(), "w")))
                throw Exception("can't create imageFile");
            struct stat imageStat, spoolStat;
            if (::stat(image.c_str(), &imageStat) != 0)
                throw Exception("can't stat imageFile");
            if (::stat(spoolDir.c_str(), &spoolStat) != 0)
                throw Exception("can't stat spoolDir");
            Log::process().printf3("imageFileDevice = %d, spoolDirDevice = %d", static_cast<int>(imageStat.st_dev),
                                   static_cast<int>(spoolStat.st_dev));
            // An image on the spool device competes with the sessions for room, so one full
            // session is taken off the quota per such writer. With 10000 MB for the spool, 700 MB
            // per session and two such writers, 8600 MB remain.
            if (imageStat.st_dev == spoolStat.st_dev) {
                imageOnSpoolDevice[i] = 1;
                maxSizeInKBytes -= static_cast<long>(config().active().maxMBytesPerSession) * 1024;
            }
        }
    }

    std::vector<String> names;
    if (!readDirectory(spoolDir, names))
        throw Exception("spoolDir does not exist");
    sessionsTotal = 0;
    // Temporary sessions go before anything is counted, so neither total has to be corrected for
    // them. Entries that are not session directories are left alone and uncounted.
    for (const String& name : names) {
        String path = joinPath(spoolDir, name.c_str());
        // The temporary session of a connection that was open when the
        // server went down belongs to nobody now.
        if (isTemporaryName(name.c_str())) {
            String line = String("remove(").append(path).append(")");
            logWrite(logCommands, line);
            removeTree(path.c_str());
            continue;
        }
        if (isSessionDir(path)) {
            ++sessionsTotal;
            sizeInKBytes += scanSession(path);
        }
    }
    Log::process().printf3("sessionsTotal=%d, sizeInKBytes = %ld, reservedBlocks = %ld", sessionsTotal, sizeInKBytes,
                           static_cast<long>(reservedBlocks));
}

Store::~Store() = default;

void Store::makeDirName(char out[dirNameSize], const char* user, const char* session)
{
    // Both '/' and '-' become '_', which keeps the name a single path component and leaves one '-'
    // as the separator: "a/b" with "x-1" gives "a_b-x_1".
    int n = 0;
    for (const char* p = user; *p && n < 63; ++p)
        out[n++] = (*p == '/' || *p == '-') ? '_' : *p;
    out[n++] = '-';
    for (const char* p = session; *p && n < 64; ++p)
        out[n++] = (*p == '/' || *p == '-') ? '_' : *p;
    out[n] = 0;
}

String Store::makeDirName(const char* user, const char* session)
{
    char name[dirNameSize];
    makeDirName(name, user, session);
    return String(name);
}

String Store::sessionPath(const char* name) const { return joinPath(spoolDir, name); }

bool Store::isSessionDir(const String& path)
{
    struct stat st;
    // lstat does not follow links, so a link to a directory does not count as a session.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    String info = joinPath(path, Session::infoFileName);
    if (::stat(info.c_str(), &st) == 0)
        return true;
    // A crash while the very first info file was being written.
    return ::stat(joinPath(path, Session::newInfoFileName).c_str(), &st) == 0;
}

// Gives the size by which the total must shrink when a session goes. It has to be called while the
// directory still exists.
long Store::readSessionSize(const String& path)
{
    int files = 0, tracks = 0;
    long size = 0;
    if (!Session::currentCounters(path, files, tracks, size))
        throw Exception("internal error: can't read sessionInfo");
    return size;
}

// makeDirName leaves ':' as it is, so a user name that starts with ':' yields a temporary session.
bool Store::isTemporaryName(const char* name) { return name[0] == ':'; }

long Store::scanSession(const String& path)
{
    int files = 0, tracks = 0;
    long size = 0;
    bool trusted = false;
    // A file that can be read is not enough: counters left by a session that was open during a
    // crash are out of date and are measured below.
    if (Session::readInfoFile(path, files, tracks, size, &trusted) && trusted)
        return size;
    // Left so by a crash: what the directory holds is written down again,
    // so that everything that reads the info file later sees it too.
    if (!Session::currentCounters(path, files, tracks, size))
        throw Exception("internal error: can't read sessionInfo");
    Session::writeInfoFile(path, files, tracks, size, false);
    return size;
}

void Store::removeTemporarySessions()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<String> names;
    if (!readDirectory(spoolDir, names))
        return;
    for (const String& name : names) {
        if (!isTemporaryName(name.c_str()))
            continue;
        String path = joinPath(spoolDir, name.c_str());
        // The totals are corrected before the tree goes, because the size is read from the
        // directory itself.
        if (isSessionDir(path)) {
            --sessionsTotal;
            sizeInKBytes -= readSessionSize(path);
            if (sizeInKBytes < 0)
                sizeInKBytes = 0;
        }
        String line = String("remove(").append(path).append(")");
        logWrite(logCommands, line);
        removeTree(path.c_str());
    }
}

std::unique_ptr<Session> Store::createSession(ClientChannel& connection, const char* user, const char* session,
                                              bool overwrite)
{
    String name = makeDirName(user, session);
    // On success the queue entry outlives this call and is taken out by unregister when the
    // session closes.
    waitQueue.add(connection.number());
    try {
        // The wait runs without the store lock; unregister needs that lock to free the slot being
        // waited for.
        if (waitForService(connection, waitQueue, maxOpenSessions - 1, connection.number()))
            throw Exception("Waiting for session cancelled.");
        std::lock_guard<std::mutex> guard(lock);
        return createSession3(connection, name.c_str(), overwrite);
    } catch (...) {
        // No Session came into being whose closing would call unregister, so the queue entry must
        // be dropped here.
        waitQueue.remove(connection.number());
        throw;
    }
}

// The caller holds the lock, which makes the activity check, the choice of slot and the
// registration one step for other threads.
std::unique_ptr<Session> Store::createSession3(ClientChannel& connection, const char* name, bool overwrite)
{
    // This must come before the overwrite branch, which would otherwise delete a directory that an
    // open session is using.
    if (isActiveLocked(name))
        throw Exception("The session ID is already active.");
    String path = sessionPath(name);
    bool isNew = true;
    if (isSessionDir(path)) {
        if (overwrite) {
            removeSessionDir(name);
        } else {
            // Touching the directory is what makes eviction least recently used.
            ::utime(path.c_str(), nullptr);
            isNew = false;
        }
    } else {
        struct stat st;
        // Something else has this name, such as a plain file, a link or a directory without an
        // info file. It is refused rather than replaced, even with overwrite set.
        if (::lstat(path.c_str(), &st) == 0)
            throw Exception("Cannot get session directory.");
    }
    int slot = -1;
    for (int i = 0; i < maxOpenSessions; ++i) {
        if (sessions[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        throw Exception("internal error in Store::createSession3");
    // The session is built before any counter or slot changes, so a throwing constructor leaves
    // the table as it was. It runs under the store lock and must not call a Store method that
    // takes it. After an overwrite, the increment below balances the decrement in
    // removeSessionDir.
    auto created = std::make_unique<Session>(*this, &connection, name, path);
    if (isNew)
        ++sessionsTotal;
    sessions[slot] = created.get();
    ++openSessions;
    return created;
}

void Store::unregister(Session* session)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        bool found = false;
        // The loop variable is a reference to the pointer, so assigning null clears the slot
        // itself.
        for (Session*& entry : sessions) {
            if (entry == session) {
                entry = nullptr;
                --openSessions;
                found = true;
                break;
            }
        }
        if (!found)
            logWrite(logCommands, "internal error in Store::unregister");
    }
    // Done after the slot is free and the lock released, so that a connection let in by this
    // removal finds a slot.
    waitQueue.remove(session->connectionNumber);
}

// Compares directory names as made by makeDirName, not raw user and session names. The caller must
// hold the lock.
bool Store::isActiveLocked(const char* name) const
{
    for (const Session* s : sessions)
        if (s != nullptr && s->dirName.equals(name))
            return true;
    return false;
}

bool Store::isActive(const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    return isActiveLocked(name);
}

void Store::removeSession(const char* name)
{
    // Check and deletion share one lock, so createSession cannot open the session in between.
    std::lock_guard<std::mutex> guard(lock);
    if (isActiveLocked(name))
        throw Exception("Cannot remove an active session.");
    removeSessionDir(name);
}

// Needs the lock held and an inactive session. A directory without an info file is deleted too,
// but does not change the totals.
void Store::removeSessionDir(const char* name)
{
    String path = sessionPath(name);
    if (isSessionDir(path)) {
        --sessionsTotal;
        sizeInKBytes -= readSessionSize(path);
        if (sizeInKBytes < 0)
            sizeInKBytes = 0;
    }
    estimateValid = false;  // the deletion gives space back
    String line = String("remove(").append(path).append(")");
    logWrite(logCommands, line);
    removeTree(path.c_str());
    // The second, identical line marks the end of a deletion that may take long, since removeTree
    // can pause at each entry.
    logWrite(logCommands, line);
}

// Deletes depth first, as rmdir needs an empty directory. Because of lstat, a link is unlinked and
// its target stays untouched. Failures are not reported; what could not be deleted simply remains.
void Store::removeTree(const char* path)
{
    waitWhileWriting();
    struct stat st;
    if (::lstat(path, &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path);
        return;
    }
    std::vector<String> names;
    if (!readDirectory(path, names))
        return;
    for (const String& name : names) {
        String child = String(path).append('/').append(name);
        removeTree(child.c_str());
    }
    ::rmdir(path);
}

// Polls once a second until no writer is short of data, so that disk work here does not compete
// with a burn. Callers holding the store lock keep it during the sleep, so other store operations
// wait as well.
void Store::waitWhileWriting()
{
    WriterActivity* writers = wiring().writers;
    while (writers != nullptr && writers->writerBufferLow())
        ::sleep(1);
}

void Store::getSessionInfo(const char* user, const char* session, int& files, int& tracks, int& sizeInKB)
{
    // A session that does not exist is reported as all zeros, not as an error.
    files = tracks = sizeInKB = 0;
    String path = sessionPath(makeDirName(user, session).c_str());
    logWrite(logCommands, String("dir = ").append(path));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    Session::readInfo(path, files, tracks, sizeInKB);
}

int Store::listSessions(const char* user, std::vector<String>& out, int max)
{
    // An empty session name leaves the prefix ending in '-', so "bob" matches "bob-disc1",
    // returned as "disc1", but not "bobby-disc1".
    String prefix = makeDirName(user, "");
    std::vector<String> names;
    if (!readDirectory(spoolDir, names))
        throw Exception("can't open spoolDir");
    int count = 0;
    for (const String& name : names) {
        if (count >= max)
            break;
        if (name.startsWith(prefix.c_str())) {
            out.push_back(name.substring(prefix.length()));
            ++count;
        }
    }
    return count;
}

void Store::write(const char* data, long length, int fd)
{
    // Reserved in whole blocks, whereas the quota below counts whole KB per call: 1024 bytes add 1
    // KB, 1025 bytes add 2.
    int64_t blocks = length > 0 ? toBlocks(length) : 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        waitWhileWriting();
        if (length > 0)
            sizeInKBytes += (length - 1) / 1024 + 1;
        // The size is added first so that the quota check already includes this write.
        freeSpace();
        estimatedFree -= blocks;
        reservedSinceQuery += length > 0 ? length : 0;
        inFlightBlocks += blocks;
    }
    // Gives the reservation back when the write ends, also by an exception. Otherwise
    // refreshEstimate would subtract these blocks for good.
    struct InFlight {
        std::atomic<int64_t>& counter;
        int64_t blocks;
        ~InFlight() { counter -= blocks; }
    } inFlight{inFlightBlocks, blocks};
    WriteAllOptions options;
    // Runs during writeAll, when the lock taken above is released again, so the ENOSPC case can
    // lock it.
    options.onError = [this](int error) {
        switch (error) {
            case ENOSPC: {
                // The file system may be full although the estimate looked
                // sufficient (other writers, inodes); then an inactive session
                // must go, or the write fails for good.
                std::lock_guard<std::mutex> guard(lock);
                estimateValid = false;
                // False means that the numbers looked fine and nothing was evicted, although the
                // disk says it is full, so one session is removed regardless. With none left to
                // remove, the "out of disk space" exception ends the write.
                if (!freeSpace())
                    removeOldestSession();
                return true;
            }
            case EBADF:
                throw Exception("bad file descriptor");
            case EFBIG:
                throw Exception("file to big");
            case EIO:
                throw Exception("hardware error");
            default:
                throw Exception("unknown error");
        }
    };
    if (length > 0 && writeAll(fd, data, static_cast<size_t>(length), options) != WriteAllResult::done)
        throw Exception("unknown error");
}

// Takes back KB that write counted earlier. The block estimate is left as it is, so space that was
// freed shows up at the next query.
void Store::giveBack(long kilobytes)
{
    std::lock_guard<std::mutex> guard(lock);
    sizeInKBytes -= kilobytes;
    if (sizeInKBytes < 0)
        sizeInKBytes = 0;
}

int64_t Store::availableBlocks() const
{
    struct statfs fs;
    int rc = spoolDirFd.valid() ? ::fstatfs(spoolDirFd.get(), &fs) : ::statfs(spoolDir.c_str(), &fs);
    if (rc != 0)
        throw Exception("cannot query the free space of spoolDir %s: %s", spoolDir.c_str(), std::strerror(errno));
    // f_bavail leaves out the blocks kept for the superuser.
    return static_cast<int64_t>(fs.f_bavail);
}

void Store::refreshEstimate(bool force)
{
    // The cached figures serve while they are valid, few bytes have been written since the query
    // and the distance to the reserve is comfortable. Near the limit each call asks the file
    // system again.
    if (!force && estimateValid && reservedSinceQuery < queryEveryBytes &&
        estimatedFree - reservedAtQuery > toBlocks(queryMarginBytes))
        return;
    // Blocks reserved by writes still running are not taken yet.
    estimatedFree = availableBlocks() - inFlightBlocks.load();
    // If 1000 blocks are available and running writes hold 50, the estimate is 950. The reserve is
    // what the images may still grow by plus the configured amount.
    reservedAtQuery = reservedImageBlocks() + reservedBlocks;
    reservedSinceQuery = 0;
    estimateValid = true;
}

// Evicts one session per round until both the free blocks and the quota are in order, and tells
// whether any went. With no inactive session left, removeOldestSession throws, which also ends the
// loop.
bool Store::freeSpace()
{
    bool removed = false;
    for (;;) {
        refreshEstimate(false);
        if (estimatedFree > reservedAtQuery && sizeInKBytes <= maxSizeInKBytes)
            return removed;
        // Before anything goes, the file system's own word.
        refreshEstimate(true);
        int64_t free = estimatedFree;
        int64_t reserved = reservedAtQuery;
        if (free > reserved && sizeInKBytes <= maxSizeInKBytes)
            return removed;
        Log::process().printf4("freeSpace: free = %ld, reserved = %ld", static_cast<long>(free),
                               static_cast<long>(reserved));
        if (sizeInKBytes > maxSizeInKBytes)
            Log::process().printf4("sizeInKBytes = %ld, maxSizeInKBytes = %ld", sizeInKBytes, maxSizeInKBytes);
        removeOldestSession();
        removed = true;
    }
}

int64_t Store::toBlocks(int64_t bytes) const
{
    if (bytes <= 0)
        return 0;
    // Rounds up: with 4096-byte blocks, 4096 bytes need 1 block and 4097 need 2.
    return (bytes - 1) / blockSize + 1;
}

int64_t Store::reservedImageBlocks()
{
    if (config().imageOnTheFly)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < config().writerCount && i < writerSlots; ++i) {
        if (!imageOnSpoolDevice[i])
            continue;
        // Reserves what the image can still grow by. At 700 MB per session and 4096-byte blocks,
        // an image now 200 MB long leaves 179200 - 51200 = 128000 blocks. If stat fails, the full
        // size stays reserved.
        sum += toBlocks(static_cast<int64_t>(config().active().maxMBytesPerSession) * 1048576);
        struct stat st;
        if (::stat(imageFileOf(i).c_str(), &st) == 0)
            sum -= toBlocks(static_cast<int64_t>(st.st_size));
    }
    return sum;
}

// Age is the directory's modification time, which createSession3 refreshes on reopening. The
// caller holds the lock, so no session can become active between the choice and the deletion.
void Store::removeOldestSession()
{
    std::vector<String> names;
    if (!readDirectory(spoolDir, names))
        throw Exception("can't open spoolDir");
    const String* oldest = nullptr;
    time_t oldestTime = 0;
    for (const String& name : names) {
        if (isActiveLocked(name.c_str()))
            continue;
        String path = joinPath(spoolDir, name.c_str());
        struct stat st;
        if (!isSessionDir(path) || ::stat(path.c_str(), &st) != 0)
            continue;
        if (oldest == nullptr || st.st_mtime < oldestTime) {
            // Points into names, which must therefore stay unchanged until the removal below.
            oldest = &name;
            oldestTime = st.st_mtime;
        }
    }
    if (oldest == nullptr)
        throw Exception("out of disk space");
    removeSessionDir(oldest->c_str());
}

long Store::sizeInKBytesTotal()
{
    std::lock_guard<std::mutex> guard(lock);
    return sizeInKBytes;
}

int Store::sessionsTotalCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return sessionsTotal;
}

int Store::openSessionCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return openSessions;
}

// Returns names rather than pointers, since a session may close as soon as the lock is released.
std::vector<String> Store::openSessionNames()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<String> names;
    for (const Session* s : sessions)
        if (s != nullptr)
            names.push_back(s->dirName);
    return names;
}

namespace {
// Guards the pointer below, not the store's contents, which have their own lock.
std::mutex currentStoreLock;
std::unique_ptr<Store> currentStore;
}  // namespace

// The first call builds the store while others wait on the lock. If the constructor throws, the
// pointer stays null and the next call tries again.
Store& store()
{
    std::lock_guard<std::mutex> guard(currentStoreLock);
    if (!currentStore)
        currentStore = std::make_unique<Store>();
    return *currentStore;
}

// Gives null when no store exists yet, and unlike store() does not scan the spool directory to
// make one.
Store* existingStore()
{
    std::lock_guard<std::mutex> guard(currentStoreLock);
    return currentStore.get();
}

// Destroys the previous store, so no session may still be open on it and no reference from store()
// may be used afterwards. With a null replacement, the next store() call builds a new one.
void replaceStore(std::unique_ptr<Store> replacement)
{
    std::lock_guard<std::mutex> guard(currentStoreLock);
    currentStore = std::move(replacement);
}
