#pragma once

#include <mutex>
#include <sys/types.h>

#include "base/String.h"
#include "base/UniqueFd.h"

// One record file in the log directory ("sessions", "CDinfos", "connects"):
// it only grows, one line per event. Every line goes out whole, in one
// write(2) on a descriptor opened with O_APPEND under the file's own lock,
// so lines of concurrent jobs never mix and a crash leaves the file ending
// with the last completed line. The path is looked up for each line: the
// descriptor is kept while the path still names the file it was opened
// on, and the file is opened anew (created when missing, mode 0644 before
// the umask) when it was moved, removed or replaced, or when a reload
// named another log directory.
class RecordFile {
public:
    explicit RecordFile(const char* name) : name(name) {}
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Appends line (which ends with its LF) to logDir/name. False, with
    // nothing written, when the file cannot be opened; errors of writing
    // are not reported.
    bool append(const String& logDir, const String& line);

    // The same, then, still under the lock and only when the file could be
    // opened, `then()`: what must keep the order of the lines (the history).
    template <typename Then>
    bool append(const String& logDir, const String& line, Then then)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!appendLocked(logDir, line))
            return false;
        then();
        return true;
    }

    const char* fileName() const { return name; }

private:
    bool appendLocked(const String& logDir, const String& line);

    // Under the lock: the descriptor, the path and file it was opened on,
    // and the size at which the file last ended with one of our whole
    // lines (-1 when unknown), which spares reading the last byte back.
    bool reuse(const String& path, off_t& size);

    const char* name;
    std::mutex lock;
    UniqueFd kept;
    String keptPath;
    dev_t keptDevice = 0;
    ino_t keptInode = 0;
    off_t wholeAt = -1;
};
