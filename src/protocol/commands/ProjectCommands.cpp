// The project recorder: saveProject starts recording the client's project
// lines into a file of the user's project directory (the dispatcher does the
// recording), loadProject sends a saved project back, listProjects lists them.

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Encoding.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "store/Store.h"

namespace {

// Only the whole names "." and ".." are refused, so "a..b" passes. Any slash fails, which keeps
// the name from reaching another directory.
bool isPathComponent(const String& name)
{
    return !name.isEmpty() && name.indexOf("/") < 0 && !name.equals(".") && !name.equals("..");
}

// projectsDir/user: the user name must be one directory name, or the
// listing and the files could be anywhere.
String userProjectDir(const Server& s)
{
    // The user name need not come from an account: the user command can build it from texts the
    // client sent, so it may contain a slash.
    if (!isPathComponent(s.userName))
        throw Exception("invalid user name");
    return String(config().active().projectsDir).append("/").append(s.userName);
}

// Checks both parts, the project name here and the user name in userProjectDir, before a path
// exists. Callers can open the result without further tests.
String projectPath(const Server& s, const char* name)
{
    if (!isPathComponent(name))
        throw Exception("invalid project name");
    return String(userProjectDir(s)).append("/").append(name);
}

void cmdSaveProject(Server& s, Command& c)
{
    s.checkLoggedIn();
    requireArgs(c, 1, 1);
    String path = projectPath(s, c.arg(1));
    // O_CREAT creates the file but not its directories, so they have to exist before the open.
    makePrivateDirectories(userProjectDir(s));
    // An existing project of that name is emptied. O_NOFOLLOW makes the open fail if the last part
    // of the path is a symbolic link, O_CLOEXEC keeps the descriptor out of programs started
    // later, and 0600 limits a new file to the server's own account.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Until release below, fd still owns the descriptor, so it is closed even if fdopen fails.
    UniqueFile f(fd.valid() ? ::fdopen(fd.get(), "w") : nullptr);
    if (!f)
        throw Exception(String("Cannot open ").append(path));
    fd.release();  // the stream closes it now
    // Replaced only once the new stream is open: a failed saveProject leaves a recording already
    // under way as it was.
    s.projectFile = std::move(f);
    s.projectRecording = true;
    logWrite(logCommands, String("project ").append(c.arg(1)).append(" started"));
    s.sendOK("%s", "");
}

void cmdLoadProject(Server& s, Command& c)
{
    s.checkLoggedIn();
    requireArgs(c, 1, 1);
    String path = projectPath(s, c.arg(1));
    UniqueFile f(std::fopen(path.c_str(), "r"));
    if (!f)
        throw Exception(String("Cannot open ").append(path));
    char text[1024];
    Server::ReplyBatch batch(s);
    while (std::fgets(text, sizeof text, f.get())) {
        // Cuts at the first line end character, so "abc\r\n" ends at index 3. On a last line
        // without one, the zero lands on the terminator already there.
        text[std::strcspn(text, "\r\n")] = 0;
        s.sendNamedText("HINT", text);
    }
    s.sendOK("%s", "");
}

void cmdListProjects(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    String dir = userProjectDir(s);
    std::vector<String> names;
    // The user's directory is first made by saveProject; until then this command reports an error,
    // not an empty list.
    if (!readDirectory(dir, names))
        throw Exception(String("Cannot open the directory ").append(dir));
    Server::ReplyBatch batch(s);
    for (const String& name : names) {
        int files = 0, tracks = 0, sizeInKB = 0;
        // The counts come from the store's session of the same name under this user, not from the
        // project file, which supplies only the time below.
        store().getSessionInfo(s.userName.c_str(), name.c_str(), files, tracks, sizeInKB);
        struct stat st;
        String path = String(dir).append("/").append(name);
        // A file that cannot be examined, for instance because it has just been removed, is listed
        // with time 0 and does not end the listing.
        long mtime = ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : 0;
        s.sendLine("HINT", "%s %d %d %d %ld", encodeName(name.c_str()).c_str(), files, tracks, sizeInKB, mtime);
    }
    s.sendOK("%s", "");
}

const CommandEntry commands[] = {
    {"saveProject", cmdSaveProject}, {"loadProject", cmdLoadProject}, {"listProjects", cmdListProjects}};

}  // namespace

void addProjectCommands() { CommandTable::add(commands); }
