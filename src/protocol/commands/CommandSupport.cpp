#include "protocol/commands/CommandSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/UniqueFile.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/Server.h"

void requireArgs(const Command& command, int min, int max)
{
    if (command.argc < min || command.argc > max)
        throw Exception("error in command");
}

bool parseLong(const char* text, int base, long& value)
{
    if (*text == 0)
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, base);
    if (errno != 0 || *end != 0)
        return false;
    value = v;
    return true;
}

long announcedLength(const char* text)
{
    long length = 0;
    if (!parseLong(text, 10, length) || length < 0)
        throw Exception("error in command");
    return length;
}

bool parseNumber(const char* text, int& value)
{
    const char* p = text;
    if (*p == '-')
        ++p;
    if (*p == 0)
        return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return false;
    long v = 0;
    if (!parseLong(text, 10, v) || v < -2147483647L || v > 2147483647L)
        return false;
    value = static_cast<int>(v);
    return true;
}

String existingFileIn(const String& dir, const char* target)
{
    Server::checkFileName(target);
    String path = joinPath(dir, target);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw Exception(String("The file ").append(target).append(" does not exist on the server"));
    return path;
}

namespace {

// lineStr is a diagnosis, not an archive: any client can produce unknown
// lines as fast as it can send them, so the directory keeps only the most
// recent ones within these bounds.
constexpr int lineStrMaxFiles = 200;
constexpr long long lineStrMaxBytes = 1024 * 1024;

struct KeptLine {
    String name;
    struct timespec mtime;
    long long size;
};

bool olderThan(const KeptLine& a, const KeptLine& b)
{
    if (a.mtime.tv_sec != b.mtime.tv_sec)
        return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec)
        return a.mtime.tv_nsec < b.mtime.tv_nsec;
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

// Removes the oldest files until the directory is within both bounds.
void pruneLineStr(const String& dir)
{
    std::vector<String> names;
    if (!readDirectory(dir, names))
        return;
    std::vector<KeptLine> kept;
    long long total = 0;
    for (const String& name : names) {
        struct stat st;
        if (::lstat(joinPath(dir, name.c_str()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        kept.push_back({name, st.st_mtim, static_cast<long long>(st.st_size)});
        total += st.st_size;
    }
    if (static_cast<int>(kept.size()) <= lineStrMaxFiles && total <= lineStrMaxBytes)
        return;
    std::sort(kept.begin(), kept.end(), olderThan);
    size_t count = kept.size();
    for (const KeptLine& k : kept) {
        if (static_cast<int>(count) <= lineStrMaxFiles && total <= lineStrMaxBytes)
            break;
        if (::unlink(joinPath(dir, k.name.c_str()).c_str()) == 0) {
            --count;
            total -= k.size;
        }
    }
}

std::mutex lineStrLock;

}  // namespace

void saveLineStr(Server& server)
{
    // The pieces of one over-long line are one command line.
    if (server.lineStrSaved)
        return;
    server.lineStrSaved = true;
    static std::atomic<int> counter{0};
    // The file gets the line alone, padded with zeros to the buffer's size:
    // whatever an earlier, longer line left behind it (a password, say) is
    // not written out.
    char lineStr[sizeof server.line] = {};
    std::memcpy(lineStr, server.line, strnlen(server.line, sizeof lineStr - 1));
    String dir = String(config().active().logDir).append("/lineStr");
    std::lock_guard<std::mutex> guard(lineStrLock);
    makePrivateDirectories(dir);
    String path = String(dir).append(String::format(64, "/pid%04d.%03d", server.threadId, counter.fetch_add(1)));
    UniqueFile f(std::fopen(path.c_str(), "w"));
    if (!f) {
        logWrite(logCommands, "saveLineStr(): cannot save lineStr");
        return;
    }
    size_t n = std::fwrite(lineStr, 1, sizeof lineStr, f.get());
    // Closed here for its verdict: the last bytes reach the file only now.
    if (std::fclose(f.release()) != 0 || n != sizeof lineStr)
        logWrite(logCommands, "saveLineStr(): n != sizeof lineStr");
    pruneLineStr(dir);
}
