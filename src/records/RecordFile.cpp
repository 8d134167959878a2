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
bool endsInsideALine(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size == 0)
        return false;
    char last = '\n';
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

}  // namespace

bool RecordFile::append(const String& logDir, const String& line)
{
    std::lock_guard<std::mutex> guard(lock);
    return appendLocked(logDir, line);
}

bool RecordFile::appendLocked(const String& logDir, const String& line)
{
    String path = joinPath(logDir, name);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    String text = endsInsideALine(fd.get()) ? String("\n").append(line) : line;
    // A line normally goes out in one write; a signal may split it, and the
    // rest follows under the same lock.
    size_t written = 0;
    bool whole = writeAll(fd.get(), text.c_str(), static_cast<size_t>(text.length()), {}, &written) ==
                 WriteAllResult::done;
    // A full disk leaves no half line behind: the file keeps whole lines.
    if (!whole && written > 0) {
        off_t end = ::lseek(fd.get(), 0, SEEK_END);
        if (end >= static_cast<off_t>(written)) {
            int cut = ::ftruncate(fd.get(), end - static_cast<off_t>(written));
            (void)cut;  // nothing more can be done about a disk that refuses
        }
    }
    return true;
}
