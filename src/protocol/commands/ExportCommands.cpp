// list and stat: what lies in the export directory, for the client to link
// instead of uploading.

#include <cinttypes>
#include <cstring>
#include <sys/stat.h>

#include "base/Encoding.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "store/audio/AudioInfo.h"

namespace {

// A path the client names below the export directory; ".." components are
// refused, so the path stays inside it.
String exportPath(const char* relative)
{
    Server::checkFileName(relative);
    String path(config().active().exportDir);
    if (relative[0] != 0)
        path.append("/").append(relative);
    return stripTrailingSlashes(path);
}

void cmdList(Server& s, Command& c)
{
    requireArgs(c, 0, 1);
    String dir = exportPath(c.argc == 1 ? c.arg(1) : "");
    std::vector<String> names;
    if (!readDirectory(dir, names))
        throw Exception("not a directory");
    Server::ReplyBatch batch(s);
    for (const String& name : names) {
        String path = String(dir).append("/").append(name);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;  // a dangling link names nothing to link
        // Audio files carry their playing time, so the client can show it.
        s.sendLine("HINT", "%c %" PRId64 " %s%s", S_ISDIR(st.st_mode) ? 'd' : 'f', static_cast<int64_t>(st.st_size),
                   encodeName(name.c_str()).c_str(), audioSuffix(name.c_str(), path.c_str()).c_str());
    }
    s.sendOK("list done");
}

struct TreeSize {
    int64_t files = 0;
    int64_t kbytes = 0;
};

// depth is how far below the stat'ed directory dir lies: the walk enters
// subdirectories down to ten levels below it.
void walk(const String& dir, int depth, TreeSize& total)
{
    if (depth > 10)
        return;
    std::vector<String> names;
    if (!readDirectory(dir, names))
        return;
    for (const String& name : names) {
        String path = String(dir).append("/").append(name);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path, depth + 1, total);
        } else {
            total.files += 1;
            total.kbytes += (static_cast<int64_t>(st.st_size) + 1023) / 1024;
        }
    }
}

void cmdStat(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    String path = exportPath(c.arg(1));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw Exception("does not exist");
    String hint = String::format(64, "%c %" PRId64, S_ISDIR(st.st_mode) ? 'd' : 'f', static_cast<int64_t>(st.st_size));
    if (S_ISDIR(st.st_mode)) {
        TreeSize total;
        walk(path, 0, total);
        hint.append(String::format(80, " treeSizeKB %" PRId64 "%" PRId64, total.files, total.kbytes + 1000000000));
    } else {
        const char* slash = std::strrchr(path.c_str(), '/');
        hint.append(audioSuffix(slash ? slash + 1 : path.c_str(), path.c_str()));
    }
    Server::ReplyBatch batch(s);
    s.sendNamedText("HINT", hint);
    s.sendOK("%s", "");
}

const CommandEntry commands[] = {{"list", cmdList}, {"stat", cmdStat}};

}  // namespace

void addExportCommands() { CommandTable::add(commands); }
