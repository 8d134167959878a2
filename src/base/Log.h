#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>

#include "base/String.h"
#include "base/UniqueFile.h"

// Where the log reads its settings on every call. The configuration provides
// the real one; until it registers, the log runs with level 1, the support
// form on, no debug topics and no log directory.
class LogSettings {
public:
    virtual ~LogSettings() = default;
    virtual int logLevel() const = 0;
    virtual bool supportForm() const = 0;
    virtual String debugTopics() const = 0;
    // The directory of the log file; throws the accessor's Exception when the
    // setting is missing or of the wrong type.
    virtual String logDir() const = 0;
    // The log directory as the settings hold it right now, for the files of
    // child processes (their run logs and start-up traces); throws like
    // logDir. The log itself keeps to logDir.
    virtual String childLogDir() const { return logDir(); }
};

// The process log: one line per message, "HHMMSS Tnnnnn Ln text", identical
// consecutive messages folded, the file rotated once a day, and (with the
// support form on) a bounded copy of recent lines kept in memory.
class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // The one log of the process; never destroyed, so that threads still
    // running at exit can log safely.
    static Log& process();

    void setSettings(const LogSettings* settings);
    // The installed settings, or the built-in ones before any is installed.
    const LogSettings& currentSettings() const;
    void open(bool useStdout);
    // Opens the given file for appending; rotation still uses logDir.
    void openFile(const char* path);
    void reopen();
    void close();

    void write(int level, String message);
    void write(int level, const char* text);
    void printf3(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void printf4(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool debugActive(const char* topic) const;
    void debug(const char* topic, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void debug(const char* topic, String text);

    void markError(String message);
    // A copy of the memory log; the log is then cut back to its kept head.
    String takeMemoryLog();

    // Tests replace the clock to see the day change.
    void setClock(std::function<time_t()> clock);

private:
    void writeLocked(int level, const String& text, int logLevel, bool supportForm);
    void rotateIfDayChanged(const struct tm& tm, int logLevel);
    String logFilePath() const;

    mutable std::mutex lock;
    std::atomic<int> ownerThread{-1};
    int repeatCount = 0;
    String lastMessage;
    int lastHour = 0;
    // Where lines go: standard output, or the log file the object owns.
    FILE* out() const { return onStdout ? stdout : file.get(); }
    UniqueFile file;
    bool onStdout = false;
    String explicitPath;
    StringBuffer memoryLog{8192, 8192};
    int headStart = 0;
    int headEnd = 0;
    int cutMark = 0;
    int lineCounter = 0;
    std::atomic<const LogSettings*> settings{nullptr};
    std::function<time_t()> clock;
    // The last stamp's second and its local time (under the lock).
    time_t stampSecond = -1;
    struct tm stampTime = {};
    int magic = 0;
};

// The levels of the server log; a line reaches the file when its level is at
// most logLevel. (Levels of 10 and more in logLevel give each tool run a log
// file of its own; no line is written at them.)
enum LogLevel : int {
    logErrors = 1,       // errors, and the facts of the start-up
    logConnections = 2,  // connections begun and ended
    logCommands = 3,     // commands
    logEvents = 4,       // events within a command
    logTracing = 5,      // waiting and tracing
    logWebTracing = 6,   // the web server's steps
};

// Short forms for the process log.
inline void logWrite(int level, String text) { Log::process().write(level, std::move(text)); }
inline void logWrite(int level, const char* text) { Log::process().write(level, text); }
