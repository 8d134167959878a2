#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Queue.h"
#include "base/String.h"
#include "base/UniqueFd.h"
#include "config/WriterRecord.h"

class ClientChannel;
class Session;

// The spool directory and everything in it. One process-wide object names
// the session directories, limits how many sessions are open at once (the
// wait queue), keeps the running totals of the space used, evicts the least
// recently opened inactive sessions when the quota or the disk runs short,
// and is the only path through which session data reaches the disk.
//
// The store lock guards the session table, the totals and every change to
// the directory's contents; the wait queue has its own lock and is waited on
// before the store lock is taken. Exceptions carry the protocol's texts.
class Store {
public:
    static constexpr int dirNameSize = 65;  // bytes, including the NUL
    static constexpr int writerSlots = maxWriters;

    // Reads the configuration, empties the writers' image files (unless
    // images are built on the fly) and scans the spool directory.
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The directory name of a user's session: user part (up to 63
    // characters), "-", session part (up to 64 in all); '/' and '-' of both
    // parts become '_'. An empty session name gives the user's prefix.
    static void makeDirName(char out[dirNameSize], const char* user, const char* session);
    static String makeDirName(const char* user, const char* session);

    // Waits for a session slot (HINT rank lines, cancellable by the client),
    // then opens or creates the session. `overwrite` deletes an existing
    // directory of that name first.
    std::unique_ptr<Session> createSession(ClientChannel& connection, const char* user, const char* session,
                                           bool overwrite);
    // Called by the Session destructor; frees the slot and lets the next
    // waiting connection in.
    void unregister(Session* session);
    // Deletes an inactive session directory ("Cannot remove an active session.").
    void removeSession(const char* name);
    bool isActive(const char* name);
    // The counters of a session's info file; zeros when it does not exist.
    void getSessionInfo(const char* user, const char* session, int& files, int& tracks, int& sizeInKB);
    // The user's session names (mangled), at most max of them.
    int listSessions(const char* user, std::vector<String>& out, int max);
    // Writes session data to an open file of a session, accounting it and
    // making room first; retries when the disk is full. The bytes are
    // reserved under the store lock and written outside it, so parallel
    // uploads do not wait for each other's disk writes, and the quota is
    // never exceeded however many write at once.
    void write(const char* data, long length, int fd);
    // Takes back KB that write counted for an upload that was refused and
    // whose file is gone again.
    void giveBack(long kilobytes);
    String sessionPath(const char* name) const;

    // Deletes a path; a directory with everything below it. A symbolic link
    // is removed itself, never followed.
    void removeTree(const char* path);
    // Holds back while a writer's buffer runs short (Wiring::writers); returns
    // at once without a burning engine.
    void waitWhileWriting();
    int64_t toBlocks(int64_t bytes) const;
    int64_t reservedImageBlocks();

    // --- totals (read by the status page and tests) --------------------------
    long sizeInKBytesTotal();
    int sessionsTotalCount();
    long maxSizeInKBytesValue() const { return maxSizeInKBytes; }
    int openSessionCount();
    // The directory names of the open sessions, for the status page.
    std::vector<String> openSessionNames();
    Queue& sessionQueue() { return waitQueue; }

    // Tells whether a directory holds a session (its info file exists).
    static bool isSessionDir(const String& path);
    // The sizeInKBytes of a session directory: its info file's, 0 when the
    // key is missing, measured when a crash left the file out of date;
    // "internal error: can't read sessionInfo" when none of that can be read.
    static long readSessionSize(const String& path);
    // The session directories of connections that were not logged in
    // (owner ":" + name) hold temporary sessions only.
    static bool isTemporaryName(const char* name);
    // Deletes every temporary session, also those still open: the server is
    // about to end (SIGTERM) and nobody will come back for them.
    void removeTemporarySessions();

private:
    std::unique_ptr<Session> createSession3(ClientChannel& connection, const char* name, bool overwrite);
    bool isActiveLocked(const char* name) const;
    void removeSessionDir(const char* name);
    void removeOldestSession();
    // The size of a session found by the scan; an info file a crash left
    // out of date is rewritten from the directory first.
    long scanSession(const String& path);
    // Makes room for the bytes about to be written; true when it had to
    // evict a session. Lock held.
    bool freeSpace();
    int64_t availableBlocks() const;
    // Asks the file system for the free blocks unless the estimate is still
    // good: fresh enough, and far enough above the reserve. Lock held.
    void refreshEstimate(bool force);

    std::mutex lock;
    String spoolDir;
    // Kept open so that the free-space query needs no path lookup.
    UniqueFd spoolDirFd;
    // The free space is not asked before every block. The estimate is what
    // the file system said at the last query, less the blocks reserved since
    // (and those reserved but still being written at the time). It is asked
    // again once queryEveryBytes have been reserved, and before every write
    // once the estimate is within queryMarginBytes of the reserve, so a disk
    // that really fills is noticed as before.
    static constexpr int64_t queryEveryBytes = 4 << 20;
    static constexpr int64_t queryMarginBytes = 16 << 20;
    bool estimateValid = false;
    int64_t estimatedFree = 0;       // blocks
    int64_t reservedAtQuery = 0;     // blocks the writers' image files and reservedMBytes keep
    int64_t reservedSinceQuery = 0;  // bytes
    // Blocks reserved by writes that run outside the lock right now.
    std::atomic<int64_t> inFlightBlocks{0};
    int maxOpenSessions = 1;
    int openSessions = 0;
    int sessionsTotal = 0;
    std::vector<Session*> sessions;
    Queue waitQueue;
    int blockSize = 1024;
    int64_t reservedBlocks = 0;
    long maxSizeInKBytes = 0;
    long sizeInKBytes = 0;
    unsigned char imageOnSpoolDevice[writerSlots] = {};
};

// The process-wide store. Built from the configuration on first use when the
// start-up code has not installed one; replaceStore swaps it on a reload
// (only while no connection is open, so no Session outlives its store).
Store& store();
void replaceStore(std::unique_ptr<Store> replacement);
// The process-wide store if one was built; never builds one.
Store* existingStore();
