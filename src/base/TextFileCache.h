#pragma once

#include <ctime>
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
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        struct timespec modified = {};
        struct timespec changed = {};
        bool operator==(const Identity& other) const;
    };

    const int settleSeconds;
    std::mutex lock;
    std::string cachedPath;
    Identity cachedIdentity;
    std::shared_ptr<const Lines> cached;
};
