#include "records/RecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"
#include "base/WriteAll.h"

namespace {

// A crash in the middle of a write may have left a line without its end;
// the next line must not be glued onto it.
bool endsInsideALine(int fd, off_t size)
{
    if (size <= 0)
        return false;
    char last = '\n';
    return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

bool RecordFile::append(const String& logDir, const String& line)
{
    std::lock_guard<std::mutex> guard(lock);
    return appendLocked(logDir, line);
}

bool RecordFile::reuse(const String& path, off_t& size)
{
    struct stat st;
    if (kept.valid() && path.equals(keptPath) && ::stat(path.c_str(), &st) == 0 && st.st_dev == keptDevice &&
        st.st_ino == keptInode) {
        size = st.st_size;
        return true;
    }
    kept.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    wholeAt = -1;
    if (!kept.valid() || ::fstat(kept.get(), &st) != 0) {
        kept.reset();
        keptPath = String();
        return false;
    }
    keptPath = path;
    keptDevice = st.st_dev;
    keptInode = st.st_ino;
    size = st.st_size;
    return true;
}

bool RecordFile::appendLocked(const String& logDir, const String& line)
{
    String path = joinPath(logDir, name);
    off_t size = 0;
    if (!reuse(path, size))
        return false;
    int fd = kept.get();
    String text = size != wholeAt && endsInsideALine(fd, size) ? String("\n").append(line) : line;
    // A line normally goes out in one write; a signal may split it, and the
    // rest follows under the same lock.
    size_t written = 0;
    bool whole = writeAll(fd, text.c_str(), static_cast<size_t>(text.length()), {}, &written) == WriteAllResult::done;
    // Another writer between the stat and the write makes the size differ
    // next time, and the last byte is read back then.
    wholeAt = whole && text.endsWith("\n") ? size + static_cast<off_t>(text.length()) : -1;
    // A full disk leaves no half line behind: the file keeps whole lines.
    if (!whole && written > 0) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= static_cast<off_t>(written)) {
            int cut = ::ftruncate(fd, end - static_cast<off_t>(written));
            (void)cut;  // nothing more can be done about a disk that refuses
        }
    }
    return true;
}
