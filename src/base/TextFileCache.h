#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/String.h"

// The lines of a small text file that is shown on every use (the greeting
// of each connection): read again whenever the file may have changed, held
// in between. A stat per use tells; a file whose times are too recent to
// tell a later change apart (the file system's clock is coarse) is read
// again each time until it has been left alone for a while.
// What tells whether a file is still the one read before: where it lives,
// its size and its times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified = {};
    struct timespec changed = {};
    bool operator==(const FileIdentity& other) const;
    // The identity of path; false when it cannot be found.
    bool of(const char* path);
    // True when the times are older than settleSeconds: a later change
    // must show in them (the file system's clock is coarse).
    bool settled(int settleSeconds) const;
};

class TextFileCache {
public:
    using Lines = std::vector<std::string>;

    // settleSeconds: how old the file's times must be before a reading is
    // kept (tests set it below zero to keep every reading).
    explicit TextFileCache(int settleSeconds = 2) : settleSeconds(settleSeconds) {}

    // The lines as fgets hands them out in pieces of at most 1023 bytes,
    // each cut at its first CR or LF; nullptr when the file cannot be read.
    std::shared_ptr<const Lines> lines(const String& path);

private:
    const int settleSeconds;
    std::mutex lock;
    std::string cachedPath;
    FileIdentity cachedIdentity;
    std::shared_ptr<const Lines> cached;
};

// The whole bytes of small files read on every use (the web pages'
// templates and catalogues), under the same rule: read again whenever the
// file may have changed, held in between. Holds at most `maxFiles` files.
class FileBytesCache {
public:
    static constexpr size_t maxFiles = 256;

    explicit FileBytesCache(int settleSeconds = 2) : settleSeconds(settleSeconds) {}

    // The file's bytes into out (appended, as readWholeFile does); false
    // when it cannot be read.
    bool read(const String& path, std::string& out);

    // The one cache of the web pages' files.
    static FileBytesCache& pages();

private:
    struct Held {
        FileIdentity identity;
        std::shared_ptr<const std::string> bytes;
    };

    const int settleSeconds;
    std::mutex lock;
    std::map<std::string, Held, std::less<>> held;
};
