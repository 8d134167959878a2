// Reading the configuration files: the line syntax, the line handler with its
// special keys, the user and group lookups, and start-up loading.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/Files.h"
#include "base/KeyValue.h"
#include "base/UniqueFile.h"
#include "config/Config.h"

namespace {

// A path that cannot be examined gives false just like a zero-length file, so readFiles writes the
// greeting and wait texts anew in either case.
bool existsNonEmpty(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The decimal reading of the line-only integers: white space and one sign
// allowed in front, nothing after the digits, empty gives 0.
int lineInteger(const String& value)
{
    if (value.isEmpty())
        return 0;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    // The end pointer has to reach the terminating zero, so "12x" and "12 " are refused. "+12"
    // passes here, although parseInt rejects a plus sign.
    if (end == nullptr || *end != 0 || end == value.c_str())
        throw Exception("invalid integer value");
    return static_cast<int>(v);
}

// The ranges of the settings kept outside the item table (the item rows
// carry their own).
const SettingRange maxCopiesRange{1, 999};
const SettingRange statusPortNoRange{0, 65535};
const SettingRange waitForCDRange{1, 1440};

// The line without its surrounding blanks, as the administrator wrote it.
String writtenLine(const char* from, const char* to)
{
    while (from < to && (*from == ' ' || *from == '\t'))
        ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t' || to[-1] == '\r'))
        --to;
    return String(from, static_cast<int>(to - from));
}

// Field 0 of each line of an /etc/passwd-like file is the name, field 2 the
// id. Calls found(name, id) for each line (read in pieces of at most 1023
// characters) until it returns true.
template <typename Found>
void scanIdFile(const char* file, Found found)
{
    UniqueFile f(std::fopen(file, "r"));
    if (!f)
        return;
    char line[1024];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        line[std::strcspn(line, "\n")] = 0;
        char* firstColon = std::strchr(line, ':');
        if (firstColon == nullptr)
            continue;
        char* secondColon = std::strchr(firstColon + 1, ':');
        if (secondColon == nullptr)
            continue;
        *firstColon = 0;
        // With "wheel:x:10:root" the first colon is already zeroed, which leaves "wheel" in line;
        // id starts at "10:root" and is cut to "10". When nothing follows the id, strcspn returns
        // its full length and the cut changes nothing.
        char* id = secondColon + 1;
        id[std::strcspn(id, ":")] = 0;
        if (found(line, id))
            break;
    }
}

// The id field of the line named `name`, or "".
String idFieldOf(const char* file, const String& name)
{
    // Stays empty when the file cannot be opened, when no line has the name, or when the id field
    // itself is empty; idOf treats these cases alike. The first matching line wins.
    String result;
    scanIdFile(file, [&](const char* entry, const char* id) {
        if (!name.equals(entry))
            return false;
        result = id;
        return true;
    });
    return result;
}

// The name of the line whose id field is `id`, or the id as text.
String nameOfId(const char* file, int id)
{
    // The ids are compared as text: 10 matches the field "10" but not "010". Without a match the
    // caller gets "10" back in place of a name.
    String wanted = String().append(id);
    String result = wanted;
    scanIdFile(file, [&](const char* entry, const char* field) {
        if (!wanted.equals(field))
            return false;
        result = entry;
        return true;
    });
    return result;
}

int idOf(const char* file, const String& name, const char* what)
{
    String id = idFieldOf(file, name);
    // Tested before parseInt, which returns 0 for an empty text and would turn an unknown name
    // into root's id.
    if (id.isEmpty())
        throw Exception(String(what).append(name));
    return parseInt(id);
}

}  // namespace

int Config::lookupGroupId(const String& name) { return idOf("/etc/group", name, "Unknown group: "); }

int Config::lookupUserId(const String& name) { return idOf("/etc/passwd", name, "Unknown user: "); }

String Config::lookupGroupName(int id) { return nameOfId("/etc/group", id); }

String Config::lookupUserName(int id) { return nameOfId("/etc/passwd", id); }

void Config::load(const String& configFileOption)
{
    try {
        // An Exception ends loadFiles at the failing step, and what the earlier steps changed
        // stays in place.
        config().loadFiles(configFileOption);
    } catch (const Exception& e) {
        std::printf("Config::load(): %s\n", e.what());
        std::fflush(stdout);
    }
}

void Config::loadFiles(const String& configFileOption)
{
    // Has to come before readFiles, because configFile names the main file and, with "-root"
    // added, the second one as well.
    if (!configFileOption.isEmpty())
        configFile = stripTrailingSlashes(configFileOption);
    readFiles();
    ensurePassword();
}

void Config::readFiles()
{
    if (!pathExists(configFile))
        createConfigFile();
    if (!existsNonEmpty(greetingFile))
        createGreetingFile();
    if (!existsNonEmpty(waitForCDFile))
        createWaitForCDFile();

    logWrite(logConnections, String("Reading config file ").append(configFile).append("..."));
    readingMainFile = true;
    readOneFile(configFile, true);

    String root = rootConfigFile();
    logWrite(logConnections, String("Reading root config file ").append(root).append("..."));
    readingMainFile = false;
    try {
        readOneFile(root, false);
    } catch (const Exception&) {
        // The root file is optional.
    }
    readingMainFile = true;

    publishFileValues();
}

void Config::showFileValuesInEditor()
{
    for (auto& it : items) {
        it->copyFileToEditor();
        it->editorMessage = "";
    }
}

void Config::readOneFile(const String& path, bool mainFile)
{
    UniqueFile f(std::fopen(path.c_str(), "r"));
    if (!f)
        throw Exception(String("Cannot open the config file ").append(path));
    if (mainFile) {
        showFileValuesInEditor();
        for (auto& it : items)
            it->lineNo = -1;
    }
    char piece[1024];
    int lineNo = 0;
    while (std::fgets(piece, sizeof piece, f.get()) != nullptr) {
        ++lineNo;
        if (piece[0] == '#')
            continue;
        int end = static_cast<int>(std::strlen(piece));
        if (end > 0 && piece[end - 1] == '\n')
            --end;
        String key, value;
        splitKeyValue(piece, piece + end, key, value);
        if (key.isEmpty() && value.isEmpty())
            continue;
        try {
            handleLine(key, value, lineNo);
        } catch (const Exception& e) {
            String message = String("Error in ")
                                 .append(path)
                                 .append(": line ")
                                 .append(lineNo)
                                 .append(": \"")
                                 .append(writtenLine(piece, piece + end))
                                 .append("\": ")
                                 .append(e.getMessage());
            if (recordFatal(message, String()))
                logWrite(logErrors, message);
        }
    }
    // A directory opens but cannot be read: that is no configuration file.
    if (std::ferror(f.get()) != 0 && lineNo == 0)
        throw Exception(String("Cannot open the config file ").append(path));
}

void Config::handleLine(const String& key, const String& givenValue, int lineNo)
{
    // Accepted without effect, so that files still carrying these keys do not end in "unknown
    // symbol".
    if (key.equalsIgnoreCase("maxSpeed") || key.equalsIgnoreCase("maxVerifySpeed"))
        return;
    String value = givenValue;
    if (key.equalsIgnoreCase("maxOpenSessions") && value.equals("auto"))
        value = "3";
    int index = lookup(key.c_str());
    if (index >= 0) {
        ConfigItem& it = *items[index];
        if (it.lineNo >= 0)
            throw Exception(String(key).append(" already set in line ").append(it.lineNo));
        // The number is stored after the value has been parsed. A line with an invalid value
        // therefore does not count as having set the item, and a later line may still do so.
        it.setFileValue(value);
        it.lineNo = lineNo;
        return;
    }
    // Keys of this form have no built-in item, so the first such line creates one. A line
    // "device.x=8" adds an item whose four values are all 8, which makes it active at once; a
    // later reading finds it through lookup above.
    if (key.length() >= 7 && compareKeys(key.substring(0, 7).c_str(), "device.") == 0) {
        int v = parseInt(value);
        addItem(std::make_unique<ConfigItem>(key, v));
        return;
    }
    if (handleLineOnlyKey(key, value))
        return;
    throw Exception("unknown symbol");
}

// The settings kept outside the item table, the keys older files may still
// carry, and the obsolete ones. True when the key was one of them.
bool Config::handleLineOnlyKey(const String& key, const String& value)
{
    auto is = [&key](const char* name) { return key.equalsIgnoreCase(name); };
    // The log level in effect from before this reading decides whether the
    // old verbosity switches raise it.
    auto raiseLogLevel = [this, &value](int limit, int level) {
        if (parseBoolean(value) && active().logLevel <= limit)
            item("logLevel").fileValue = level;
    };

    if (is("eMailOnError")) {
        eMailOnError = value;
        hasEMailOnError = true;
    } else if (is("group")) {
        if (!readingMainFile) {
            gid = lookupGroupId(value);
            groupName = value;
            logWrite(logConnections, String("group = ").append(groupName).append(", gid = ").append(gid));
        }
    } else if (is("homeDir")) {
        ::setenv("HOME", value.c_str(), 1);
    } else if (is("imageOnTheFly")) {
        imageOnTheFly = parseBoolean(value);
    } else if (is("laser")) {
        laser = parseBoolean(value);
    } else if (is("logRequests")) {
        raiseLogLevel(2, 3);
    } else if (is("logVerbose")) {
        raiseLogLevel(3, 4);
    } else if (is("logSubProcess")) {
        raiseLogLevel(4, 5);
    } else if (is("maxCopies")) {
        maxCopies = maxCopiesRange.check("maxCopies", lineInteger(value));
    } else if (is("organization")) {
        organization = value;
    } else if (is("removeSessions")) {
        removeSessions = parseBoolean(value);
    } else if (is("statusPortNo")) {
        statusPortNo = static_cast<uint16_t>(statusPortNoRange.check("statusPortNo", lineInteger(value)));
    } else if (is("user")) {
        if (!readingMainFile) {
            uid = lookupUserId(value);
            userName = value;
            logWrite(logConnections, String("user = ").append(userName).append(", uid = ").append(uid));
        }
    } else if (is("waitForCD")) {
        waitForCD = waitForCDRange.check("waitForCD", lineInteger(value));
    } else if (is("cdrecordDevArg") || is("CDwriter") || is("CDwriters")) {
        logWrite(logConnections, "CDwriters line found -> ignored");
    } else if (is("CDROM") || is("CDROMs")) {
        logWrite(logConnections, "CDROMs line found");
    } else if (is("imageFile")) {
        throw Exception("now internal, remove line");
    } else if (is("maxStoreMBs")) {
        throw Exception(": use maxMBytesInSpoolDir (see DORizuver/config.eg)");
    } else {
        return false;
    }
    return true;
}
