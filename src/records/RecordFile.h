#pragma once

#include <mutex>

#include "base/String.h"

// One record file in the log directory ("sessions", "CDinfos", "connects"):
// it only grows, one line per event. Every line goes out whole, in one
// write(2) on a descriptor opened with O_APPEND under the file's own lock,
// so lines of concurrent jobs never mix and a crash leaves the file ending
// with the last completed line. The file is opened for each line (created
// when missing, mode 0644 before the umask), so a new log directory after a
// reload is followed at once.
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

    const char* name;
    std::mutex lock;
};
