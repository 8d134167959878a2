/*
 * Writes levelled, time-stamped lines to a file or standard output and keeps a bounded copy in
 * memory for takeMemoryLog. The printf and debug methods format their text and pass it to write,
 * which filters it by the current settings and calls writeLocked under the lock. There repeats are
 * folded, the file is rotated and the memory copy is trimmed. Without installed settings, the
 * defaults apply.
 */
#include "base/Log.h"

#include <cstdarg>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Thread.h"

namespace {
constexpr int constructedMagic = 2411;

class DefaultSettings : public LogSettings {
public:
    int logLevel() const override { return 1; }
    bool supportForm() const override { return true; }
    String debugTopics() const override { return String(); }
    String logDir() const override { throw Exception("logDir does not exist"); }
    // Children started before any configuration is installed trace nothing
    // (no debug topics), so they need no directory.
    String childLogDir() const override { return String(); }
};
const DefaultSettings defaults;

// Keeps one message on one line of the log: "a\nb" becomes "a<br>b" plus the line end.
String lineEndsToBr(String message)
{
    const char* p = message.c_str();
    int n = message.length();
    // Nearly every message is one line: it only gets its line end.
    if (std::memchr(p, '\n', static_cast<size_t>(n)) == nullptr)
        return std::move(message.append('\n'));
    String text;
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] == '\n') {
            text.append(p + start, i - start).append("<br>");
            start = i + 1;
        }
    }
    text.append(p + start, n - start).append('\n');
    return text;
}

}  // namespace

Log::Log() : clock([] { return ::time(nullptr); }), magic(constructedMagic) {}

Log::~Log()
{
    magic = 0;
    close();
}

// The object is never deleted, so code that runs while the process exits can still log.
Log& Log::process()
{
    static Log* log = new Log();
    return *log;
}

// Only the pointer is kept: the settings object must outlive its use by the log.
void Log::setSettings(const LogSettings* s) { settings.store(s); }

const LogSettings& Log::currentSettings() const
{
    const LogSettings* s = settings.load();
    return s ? *s : defaults;
}

void Log::setClock(std::function<time_t()> c)
{
    std::lock_guard<std::mutex> guard(lock);
    clock = std::move(c);
}

String Log::logFilePath() const
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const LogSettings* s = settings.load();
    return joinPath(stripTrailingSlashes((s ? s : &defaults)->logDir()), "log");
}

void Log::open(bool useStdout)
{
    if (useStdout) {
        std::lock_guard<std::mutex> guard(lock);
        file.reset();
        onStdout = true;
        return;
    }
    // The path is worked out before the lock is taken, because logDir() is a virtual call that may
    // throw, and if it logged it would block on the mutex this thread held.
    String path = logFilePath();
    std::lock_guard<std::mutex> guard(lock);
    file.reset(std::fopen(path.c_str(), "a"));
    onStdout = false;
}

void Log::openFile(const char* path)
{
    std::lock_guard<std::mutex> guard(lock);
    explicitPath = path;
    file.reset(std::fopen(path, "a"));
    onStdout = false;
}

void Log::reopen()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!file || onStdout)
            return;
    }
    String path = logFilePath();
    std::lock_guard<std::mutex> guard(lock);
    // Asked again because close() or open() may have run while the lock was released.
    if (!file || onStdout)
        return;
    file.reset(std::fopen(path.c_str(), "a"));
}

void Log::close()
{
    std::lock_guard<std::mutex> guard(lock);
    file.reset();
    onStdout = false;
}

void Log::write(int level, const char* text) { write(level, String(text)); }

void Log::write(int level, String message)
{
    if (magic != constructedMagic)
        return;
    const LogSettings* s = settings.load();
    if (s == nullptr)
        s = &defaults;
    int logLevel = s->logLevel();
    bool supportForm = s->supportForm();
    // With the support form on, levels up to 5 pass even above logLevel, since the memory copy
    // wants them: at logLevel 1 a level 4 message goes to memory only and a level 6 one is
    // dropped. The owner test drops messages logged by the thread that is already writing, which
    // would otherwise wait for its own lock.
    if (((!supportForm || level > 5) && level > logLevel) || ownerThread.load() == currentThreadId())
        return;
    String text = lineEndsToBr(std::move(message));
    std::lock_guard<std::mutex> guard(lock);
    if (out() == nullptr)
        return;
    ownerThread.store(currentThreadId());
    writeLocked(level, text, logLevel, supportForm);
    lastMessage = std::move(text);
    ownerThread.store(-1);
    // The output is fetched anew, since a rotation may have replaced the file or failed to open
    // the next one.
    if (FILE* f = out())
        std::fflush(f);
}

void Log::writeLocked(int level, const String& text, int logLevel, bool supportForm)
{
    // The text is compared without stamp or level. The count is written only when a different
    // message arrives: three equal messages give one line, then "repeated 2 times".
    if (text.equals(lastMessage)) {
        ++repeatCount;
        return;
    }
    if (repeatCount > 0) {
        std::fprintf(out(), "repeated %d times\n", repeatCount);
        repeatCount = 0;
    }
    // The stamp is yesterday's date at today's time of day: the time of day
    // is what the line shows, the date is what an archive made now is named.
    time_t now = clock() - 86400;
    // Many lines share a second: its broken-down time is worked out once.
    if (now != stampSecond) {
        localtime_r(&now, &stampTime);
        stampSecond = now;
    }
    const struct tm& tm = stampTime;
    rotateIfDayChanged(tm, logLevel);
    lastHour = tm.tm_hour;
    FILE* f = out();
    if (f == nullptr)
        return;

    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%02d%02d%02d T%05d L%d ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  ownerThread.load(), level);
    if (level <= logLevel) {
        std::fputs(prefix, f);
        std::fwrite(text.c_str(), 1, text.length(), f);
    }
    if (!supportForm)
        return;
    memoryLog.insert(memoryLog.length(), prefix);
    memoryLog.append(text.c_str(), text.length());
    ++lineCounter;
    if (lineCounter <= 200) {
        headStart = headEnd = memoryLog.length();
        if (text.startsWith("waiting for request..."))
            lineCounter = 200;
    } else if (lineCounter == 600) {
        cutMark = memoryLog.length();
    } else if (lineCounter == 1000) {
        memoryLog.deleteRange(headEnd, cutMark);
        memoryLog.insert(headEnd, "<-- cut -->\n");
        cutMark = memoryLog.length();
        lineCounter = 600;
    }
}

void Log::rotateIfDayChanged(const struct tm& tm, int logLevel)
{
    // A new day shows as an hour smaller than the last one, such as 0 after 23, so lastHour must
    // be updated only after this call.
    if (logLevel < 2 || tm.tm_hour >= lastHour || !file || onStdout)
        return;
    String base;
    try {
        base = logFilePath();
    } catch (const Exception&) {
        return;
    }
    char date[32];
    std::snprintf(date, sizeof date, "-%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    String archive(base);
    archive.append(date);
    std::fprintf(file.get(), "End of %s\n", archive.c_str());
    file.reset();
    String name(archive);
    // If the archive name is taken, a letter is appended after ".txt", starting with "a".
    for (char letter = 'a'; letter <= 'z' && pathExists(name); ++letter) {
        name = archive;
        name.append(letter);
    }
    ::rename(base.c_str(), name.c_str());
    file.reset(std::fopen(base.c_str(), "a"));
}

void Log::printf3(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(1024, fmt, ap);
    va_end(ap);
    write(3, std::move(text));
}

void Log::printf4(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(1024, fmt, ap);
    va_end(ap);
    write(4, std::move(text));
}

bool Log::debugActive(const char* topic) const
{
    const LogSettings* s = settings.load();
    if (s == nullptr)
        s = &defaults;
    if (s->logLevel() > 8)
        return true;
    // A topic is on when its text occurs anywhere in the topics string.
    String topics = s->debugTopics();
    return topics.indexOf(topic) >= 0;
}

void Log::debug(const char* topic, const char* fmt, ...)
{
    if (!debugActive(topic))
        return;
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(1024, fmt, ap);
    va_end(ap);
    debug(topic, std::move(text));
}

void Log::debug(const char* topic, String text)
{
    if (!debugActive(topic))
        return;
    const LogSettings* s = settings.load();
    String line(topic);
    line.append(" ").append(text);
    // Using the current log level as the message's own level lets it pass the filter in write.
    write((s ? s : &defaults)->logLevel(), std::move(line));
}

// Moving headEnd and cutMark behind the mark protects everything up to the error from later
// trimming. write takes the lock itself, so it must be called before the lock is taken here.
void Log::markError(String message)
{
    write(1, std::move(message));
    std::lock_guard<std::mutex> guard(lock);
    const char* mark = "--> error\n";
    memoryLog.insert(memoryLog.length(), mark);
    headEnd = cutMark = memoryLog.length();
    if (lineCounter > 200)
        lineCounter = 200;
}

String Log::takeMemoryLog()
{
    std::lock_guard<std::mutex> guard(lock);
    String copy(memoryLog);
    // The head stays for the next caller and only what follows it is removed. The other marks are
    // then pulled back so that a later trim does not reach past the end.
    memoryLog.deleteRange(headStart, memoryLog.length());
    if (headEnd > memoryLog.length())
        headEnd = memoryLog.length();
    if (cutMark > memoryLog.length())
        cutMark = memoryLog.length();
    return copy;
}
