// The checks a reload makes of the machine: that each external tool is there
// and can run as root where it must, that the server's user can use its
// files and directories, and that the tools' versions are ones the burning
// engine can drive. Each check throws an Exception whose detail is the help
// shown on the configuration pages (an HTML fragment or a help page's path).
//
// The tools installed today do not all print what older ones did; where they
// differ both forms are accepted:
//   - wodim (Debian's cdrecord) writes -version and -help on standard error,
//     so the output read here is both streams merged;
//   - wodim's first -version line is a compatibility line whose second word
//     ends in "-dvd"; the next line names Wodim. That is no DVD-patched
//     cdrecord, and its version is taken from the Wodim line;
//   - mpg123 prints "version N" in lower case and sox "SoX vN", neither the
//     "X: Version N" line of older releases;
//   - ogg123 prints its version line after two carriage returns.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/UniqueFile.h"
#include "config/Config.h"
#include "config/ToolChecks.h"

namespace {

constexpr int wordSize = 1024;

String helpPage(const char* tool) { return String("/config/error/").append(tool).append(".html"); }

// A started tool with the given argument; its output is both streams.
std::unique_ptr<Process> startTool(const String& path, const char* arg)
{
    auto p = std::make_unique<Process>(path);
    p->addArg(String(arg));
    p->start(nullptr, false);
    return p;
}

void readRest(Process& p)
{
    while (p.readLine(0) != nullptr) {
    }
}

// Which permission bits apply to the server's user: the owner's when it owns
// the entry, else the group's when the entry is in its group, else the rest.
bool allowsReadWrite(const struct stat& st, int uid, int gid)
{
    mode_t bits;
    if (st.st_uid == static_cast<uid_t>(uid))
        bits = S_IRUSR | S_IWUSR;
    else if (st.st_gid == static_cast<gid_t>(gid))
        bits = S_IRGRP | S_IWGRP;
    else
        bits = S_IROTH | S_IWOTH;
    return (st.st_mode & bits) == bits;
}

bool isTreeOwnedAt(const String& path, int uid, int level)
{
    struct stat st;
    // The spool directory and its session directories may be links to
    // another disk; below them nothing is followed.
    int rc = level < 2 ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0 || st.st_uid != static_cast<uid_t>(uid))
        return false;
    if (!S_ISDIR(st.st_mode))
        return true;
    std::vector<String> names;
    if (!readDirectory(path, names))
        return false;
    for (const String& name : names)
        if (!isTreeOwnedAt(joinPath(path, name.c_str()), uid, level + 1))
            return false;
    return true;
}

// "%[^:]: Version %s": the word after "Version", or empty.
String colonVersion(const char* line)
{
    char label[wordSize], word[wordSize];
    if (std::sscanf(line, "%1023[^:]: Version %1023s", label, word) == 2)
        return String(word);
    return String();
}

// A directory setting: its key (for the messages) and its field.
struct Directory {
    const char* key;
    String Settings::*field;
};

}  // namespace

void ToolChecks::checkTool(const char* name, int requirements)
{
    if (!c.active().simulation && (requirements & internalCopy) != 0) {
        const String& internal = c.getInternalToolPath(name);
        if (::access(internal.c_str(), R_OK) != 0)
            throw Exception(String("Cannot read the required tool ").append(internal)).withDetail(helpPage(name));
    }
    String path = stripTrailingSlashes(c.getToolPath(name));
    if (!pathExists(path))
        throw Exception(String("The tool ").append(name).append(" (").append(path).append(") does not exist"))
            .withDetail("/config/tools.html");
    // The simulated tools are ordinary programs: a server that simulates
    // may run them as any user.
    if ((requirements & (internalCopy | asRoot)) != 0 && !c.active().simulation)
        checkSetuidRoot(path);
    logWrite(logConnections, String(name).append(" = ").append(path));
}

void ToolChecks::checkSetuidRoot(const String& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw Exception(String("Cannot find ").append(path));
    if (c.runsAsRoot())
        return;
    bool groupMayRun = st.st_gid == static_cast<gid_t>(c.gid) && (st.st_mode & S_IXGRP) != 0;
    bool othersMayRun = (st.st_mode & S_IXOTH) != 0;
    if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0 || !(groupMayRun || othersMayRun)) {
        String help = String("Try\n<ul>\n")
                          .append("<li>run<br>[chown root.")
                          .append(c.groupName)
                          .append(" ")
                          .append(path)
                          .append("<br>\n")
                          .append("chmod 4750 ")
                          .append(path)
                          .append("]</li></ul>");
        throw Exception(String("Cannot run ").append(path).append(" as root")).withDetail(help);
    }
}

void ToolChecks::checkFileAccess(const String& path, const char* label)
{
    if (c.runsAsRoot())
        return;
    if (!isTreeReadWritable(path, c.uid, c.gid, 1024)) {
        String help = String("Try\n<ul>\n")
                          .append("<li>run<br>[chown ")
                          .append(c.userName)
                          .append(" ")
                          .append(path)
                          .append("]</li></ul>");
        throw Exception(String("The user \"")
                            .append(c.userName)
                            .append("\" cannot read and/or write the ")
                            .append(label)
                            .append(" \"")
                            .append(path)
                            .append("\""))
            .withDetail(help);
    }
}

bool ToolChecks::isTreeReadWritable(const String& path, int uid, int gid, int depth)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !allowsReadWrite(st, uid, gid))
        return false;
    struct stat link;
    // A linked directory is checked as an entry, not entered: links may
    // form a loop.
    if (depth < 1 || ::lstat(path.c_str(), &link) != 0 || !S_ISDIR(link.st_mode))
        return true;
    std::vector<String> names;
    if (!readDirectory(path, names))
        return false;
    for (const String& name : names)
        if (!isTreeReadWritable(joinPath(path, name.c_str()), uid, gid, depth - 1))
            return false;
    return true;
}

bool ToolChecks::isTreeOwned(const String& path, int uid) { return isTreeOwnedAt(path, uid, 0); }

void ToolChecks::checkCdrecordVersion()
{
    auto p = startTool(c.getToolPath("cdrecord"), "-version");
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw Exception("Cannot run cdrecord");
    char first[wordSize], second[wordSize];
    if (std::sscanf(line, "%1023s %1023s", first, second) != 2)
        throw Exception("Cannot get version of cdrecord");
    c.cdrecordVersion = String(first).append(" ").append(second);
    if (!c.active().simulation)
        checkForResMgrPatch("cdrecord");

    // wodim's first line only pretends to be a DVD-patched cdrecord for the
    // sake of old front-ends; its second line says what it is.
    bool wodim = false;
    if (String(second).endsWith("-dvd")) {
        const char* next = p->readLine(0);
        char name[wordSize], version[wordSize];
        if (next != nullptr && std::sscanf(next, "%1023s %1023s", name, version) == 2 &&
            std::strcmp(name, "Wodim") == 0) {
            wodim = true;
            c.cdrecordVersion = String(name).append(" ").append(version);
        }
    }
    String w1(first), w2(second);
    if (!c.active().tryPatchedCdrecord && !wodim &&
        (w1.indexOf("DVD") >= 0 || w1.indexOf("dvd") >= 0 || w2.indexOf("dvd") >= 0))
        throw Exception("no original cdrecord").withDetail("/config/error/noOriginalCdrecord.html");
    readRest(*p);
    if (p->getResult() != 0)
        throw Exception("Error running \"cdrecord -version\"");
    logWrite(logConnections, String("c.cdrecordVersion = ").append(c.cdrecordVersion));
}

void ToolChecks::testMkisofs()
{
    auto p = startTool(c.getToolPath("mkisofs"), "-version");
    String versionLine;
    bool found = false;
    String program;
    while (const char* line = p->readLine(0)) {
        String text(line);
        if (!found && text.indexOf(".mkisofsrc") < 0) {
            versionLine = text;
            found = true;
        } else if (found && text.startsWith("genisoimage")) {
            // genisoimage's first line is a stand-in for old front-ends; the
            // program names itself further down.
            program = text;
        }
    }
    if (!found)
        throw Exception("Cannot run mkisofs");
    logWrite(logCommands, String("ToolChecks::testMkisofs(): ").append(versionLine));
    if (p->getResult() != 0)
        throw Exception("Error running mkisofs -version");
    char first[wordSize], second[wordSize];
    if (std::sscanf(versionLine.c_str(), "%1023s %1023s", first, second) != 2)
        throw Exception("Cannot get the version of mkisofs");
    c.mkisofsVersion = String(first).append(" ").append(second);
    c.mkisofsWithUTF8 = String(second).indexOf("UTF-8") >= 0;
    String stored = String("c.mkisofsVersion = ").append(c.mkisofsVersion);
    if (!program.isEmpty())
        stored.append(" (the program says: ").append(program).append(")");
    logWrite(logConnections, stored);
}

void ToolChecks::checkGrowisofsVersion()
{
    const String& path = c.getToolPath("growisofs");
    String help("/config/error/dvd+rw-tools.html");
    auto p = startTool(path, "-version");
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw Exception(String("Cannot run growisofs (").append(path).append(")")).withDetail(help);
    String text(line);
    String version;
    bool known = false;
    if (text.startsWith("growisofs ")) {
        version = text.substring(static_cast<int>(std::strlen("growisofs ")));
        known = true;
    } else if (text.indexOf("growisofs by") >= 0) {
        int at = text.indexOf("version ");
        if (at >= 0) {
            version = text.substring(at + static_cast<int>(std::strlen("version ")));
            known = true;
        }
    }
    int major = 0, minor = 0;
    if (!known || std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2)
        throw Exception("Unexpected output of \"growisofs -version\"").withDetail(help);
    int comma = version.indexOf(",");
    c.dvdToolsVersion = comma >= 0 ? version.substring(0, comma) : version;
    readRest(*p);
    p->getResult();
    if (major < 5 || (major == 5 && minor < 10))
        throw Exception(String("growisofs ").append(major).append(".").append(minor).append(" is to old"))
            .withDetail(help);
    logWrite(logConnections, String("c.dvdToolsVersion = ").append(c.dvdToolsVersion));
}

void ToolChecks::checkMpg123Version()
{
    const String& path = c.active().mpg123Path;
    auto p = startTool(path, "--longhelp");
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw Exception(String("Cannot run mpg123 (").append(path).append(")")).withDetail(helpPage("mpg123"));
    String version, lowerCase;
    for (; line != nullptr; line = p->readLine(0)) {
        String v = colonVersion(line);
        if (!v.isEmpty())
            version = v;
        char word[wordSize];
        // Today's mpg123: "\tversion 1.31.2; written and copyright by ..."
        if (std::sscanf(line, " version %1023[^; ]", word) == 1)
            lowerCase = word;
    }
    p->getResult();
    c.mpg123Version = version.isEmpty() ? lowerCase : version;
    logWrite(logConnections, String("c.mpg123Version = ").append(c.mpg123Version));
}

void ToolChecks::checkOgg123Version()
{
    const String& path = c.active().ogg123Path;
    auto p = startTool(path, "--version");
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw Exception(String("Cannot run ogg123 (").append(path).append(")")).withDetail(helpPage("ogg123"));
    for (; line != nullptr; line = p->readLine(0)) {
        char first[wordSize], rest[wordSize];
        if (std::sscanf(line, "%1023s %1023[^:]", first, rest) == 2)
            c.ogg123Version = rest;
    }
    p->getResult();
    logWrite(logConnections, String("c.ogg123Version = ").append(c.ogg123Version));
}

void ToolChecks::checkSoxVersion()
{
    const String& path = c.active().soxPath;
    auto p = startTool(path, "-h");
    const char* line = p->readLine(0);
    if (line == nullptr)
        throw Exception(String("Cannot run sox (").append(path).append(")")).withDetail(helpPage("sox"));
    String version, named;
    for (; line != nullptr; line = p->readLine(0)) {
        String v = colonVersion(line);
        if (!v.isEmpty())
            version = v;
        char label[wordSize], word[wordSize];
        // Today's sox: "sox:      SoX v14.4.2"
        if (named.isEmpty() && std::sscanf(line, "%1023[^:]: SoX v%1023s", label, word) == 2)
            named = word;
    }
    p->getResult();
    c.soxVersion = version.isEmpty() ? named : version;
    logWrite(logConnections, String("c.soxVersion = ").append(c.soxVersion));
}

void ToolChecks::checkForResMgrPatch(const char* tool)
{
    const String& path = c.getToolPath(tool);
    logWrite(logConnections, String("Config::checkForResMgrPatch ").append(path));
    UniqueFile f(std::fopen(path.c_str(), "rbe"));
    if (!f)
        throw Exception(String("Cannot read ").append(tool).append(" (").append(path).append(")"))
            .withDetail(helpPage(tool));
    static const char mark[] = "resmgr";
    constexpr size_t keep = sizeof mark - 2;  // a mark split across two reads
    char buffer[65536];
    size_t held = 0;
    bool found = false;
    while (!found) {
        size_t n = std::fread(buffer + held, 1, sizeof buffer - held, f.get());
        if (n == 0)
            break;
        held += n;
        found = memmem(buffer, held, mark, sizeof mark - 1) != nullptr;
        if (held > keep) {
            std::memmove(buffer, buffer + held - keep, keep);
            held = keep;
        }
    }
    f.reset();
    if (found)
        throw Exception(String(tool).append(" with resmgr patch")).withDetail("/config/error/resmgrPatch.html");
}

void ToolChecks::checkGraceTime()
{
    auto p = startTool(c.getToolPath("cdrecord"), "-help");
    while (const char* line = p->readLine(0))
        if (std::strstr(line, "gracetime=#") != nullptr)
            c.item("gracetime").setFileValue("2");
    p->getResult();
}

void ToolChecks::chownLogs()
{
    const String& dir = c.active().logDir;
    for (const char* name : {"connects", "log"}) {
        String path = joinPath(dir, name);
        int rc = ::chown(path.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(c.gid));
        (void)rc;  // either file may not exist yet
    }
}

void ToolChecks::checkDirectories()
{
    const Directory directories[] = {
        {"logDir", &Settings::logDir}, {"projectsDir", &Settings::projectsDir}, {"spoolDir", &Settings::spoolDir}};
    for (const auto& [key, field] : directories) {
        String path = stripTrailingSlashes(c.active().*field);
        if (!pathExists(path))
            throw Exception(String(key).append(" ").append(path).append(" does not exist"))
                .withDetail("/config/directories.html");
    }
}

void ToolChecks::checkTreeAccess()
{
    if (c.runsAsRoot())
        return;
    auto help = [this](const char* key, const String& path) {
        return String("Try one of\n<ul>\n")
            .append("<li>change ")
            .append("<a href=\"/config/directories.html\">")
            .append(key)
            .append("</a></li>\n")
            .append("<li>run<br>[chown ")
            .append(c.userName)
            .append(" ")
            .append(path)
            .append(" -R]</li></ul>");
    };
    const Directory directories[] = {{"logDir", &Settings::logDir}, {"projectsDir", &Settings::projectsDir}};
    for (const auto& [key, field] : directories) {
        const String& path = c.active().*field;
        if (!isTreeReadWritable(path, c.uid, c.gid, 1024))
            throw Exception(String(key)
                                .append(" ")
                                .append(path)
                                .append(" or a file below it")
                                .append(" is not read and/or writable by the user \"")
                                .append(c.userName)
                                .append("\""))
                .withDetail(help(key, path));
    }
    const String& spool = c.active().spoolDir;
    if (!isTreeOwned(spool, c.uid))
        throw Exception(String("spoolDir ")
                            .append(spool)
                            .append(" or a file below it")
                            .append(" is not owned by the user \"")
                            .append(c.userName)
                            .append("\""))
            .withDetail(help("spoolDir", spool));
}
