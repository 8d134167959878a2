// The configuration writer (a new configuration file, the settings in file order),
// saving edited values into the administrator's file, the posted form of the
// configuration pages, the configuration password and the default texts.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <vector>

#include "base/Secrets.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"
#include "base/WriteAll.h"
#include "config/Config.h"

namespace {

// Sample address for the commented-out "#eMailOnError" line that writeConfigText() writes while no
// address is set, so the administrator sees the form of the setting.
const char* const eMailPlaceholder = "root@localhost";

// The headers of the configuration text's sections, in order; the section
// numbers of the item table count from 1.
const char* const sectionHeaders[] = {
    "# 1. Features", "# 2. Server",  "# 3. Directories", "# 4. Cache", "# 5. CD-ROM(s) and CD-writer(s)",
    "# 6. Programs", "# 7. Options",
};

// Writes the whole text to a new or truncated file; false on any failure.
bool writeWholeFile(const String& path, const String& text, mode_t mode, bool forceMode, int uid, int gid,
                    bool giveToServer)
{
    // The mode given to open() counts only when the file is created, and the umask reduces it.
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid())
        return false;
    // Forcing the mode sets the exact bits, also on a file that existed before. It happens before
    // the first byte is written, so a password is not stored under wider rights for a moment.
    if (forceMode && ::fchmod(fd.get(), mode) != 0)
        return false;
    if (writeAll(fd.get(), text.c_str(), static_cast<size_t>(text.length())) != WriteAllResult::done)
        return false;
    if (giveToServer) {
        // Only root may give files away; as the server user the file is ours.
        int rc = ::fchown(fd.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
        (void)rc;
    }
    // release() hands the descriptor over, so the destructor does not close it a second time. A
    // failing close() counts as a failed write, since some file systems report a full disk only
    // then.
    return ::close(fd.release()) == 0;
}

// The content is appended to text, so the caller passes an empty string.
bool readWholeFile(const String& path, String& text)
{
    UniqueFile f(std::fopen(path.c_str(), "r"));
    if (!f)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        text.append(buffer, static_cast<int>(n));
    // fread() returns 0 at the end of the file and on an error alike; ferror() tells the two
    // apart.
    return !std::ferror(f.get());
}

bool startsWithNoCase(const char* text, int length, const String& prefix)
{
    // The length test comes first because the rest of the text may be shorter than the prefix.
    return length >= prefix.length() && ::strncasecmp(text, prefix.c_str(), static_cast<size_t>(prefix.length())) == 0;
}

// The position of the line that starts with `start` followed by a blank, a
// tab, "=" or the line end; -1 when there is none. Keys are matched without
// regard to letter case, as the reader matches them.
int findSettingLine(const String& text, const String& start)
{
    const char* p = text.c_str();
    int n = text.length();
    int lineStart = 0;
    while (lineStart < n) {
        if (startsWithNoCase(p + lineStart, n - lineStart, start)) {
            int after = lineStart + start.length();
            // The character after the key must end it, or a longer key would match too: searching
            // for "laser" must not find a line "laserPrinter=on". A key that ends the text without
            // a newline also matches.
            if (after >= n || p[after] == ' ' || p[after] == '\t' || p[after] == '=' || p[after] == '\n')
                return lineStart;
        }
        const void* nl = std::memchr(p + lineStart, '\n', static_cast<size_t>(n - lineStart));
        if (nl == nullptr)
            break;
        lineStart = static_cast<int>(static_cast<const char*>(nl) - p) + 1;
    }
    return -1;
}

int lineEndFrom(const String& text, int from)
{
    // The newline itself is not part of the range, so replacing a line up to this position keeps
    // its line end. The last line may lack one, and then the text's length is returned.
    int at = text.indexOf("\n", from);
    return at < 0 ? text.length() : at;
}

bool isCryptHash(const String& stored)
{
    // These are the method prefixes of crypt() hashes. checkPassword() compares a stored text
    // without one of them as plain text, so when saltedHash() starts to use another method, its
    // prefix has to be added here first.
    return stored.startsWith("$y$") || stored.startsWith("$gy$") || stored.startsWith("$7$") ||
           stored.startsWith("$2b$") || stored.startsWith("$2y$") || stored.startsWith("$6$") ||
           stored.startsWith("$5$");
}

bool isPasswordField(const String& name)
{
    // Keeps the values of these three form fields out of the debug line in applyForm(). A new form
    // field that carries a password has to be added here.
    return name.equals("password") || name.equals("newPassword") || name.equals("newPassword2");
}

}  // namespace

// --- configuration text --------------------------------------------------------

namespace {

// Booleans are written as "on" and "off", like the files spell them.
void activeSetting(const Config& c, SettingsSink& sink, const char* key)
{
    sink.setting(key, settingText(c.activeValue(c.item(key))));
}

String onOff(bool value) { return String(value ? "on" : "off"); }
String number(int value) { return String().append(value); }

// The text of a configuration file.
class FileText : public SettingsSink {
public:
    void section(const char* header) override { text.append("\n").append(header).append("\n\n"); }
    void setting(const char* key, const String& value) override
    {
        text.append(key).append("=").append(value).append("\n");
    }
    String text;
};

}  // namespace

void Config::writeSettings(SettingsSink& sink, bool withAccounts) const
{
    // What the item table does not hold: the settings kept in plain fields,
    // with their places among the items' (section, place in it).
    struct FieldRow {
        int section;
        int order;
        std::function<void()> write;
    };
    const FieldRow fieldRows[] = {
        {1, 4, [&] { sink.setting("imageOnTheFly", onOff(imageOnTheFly)); }},
        {1, 5, [&] { sink.setting("laser", onOff(laser)); }},
        {1, 8, [&] { sink.setting("useUTF8", onOff(mkisofsWithUTF8)); }},
        {2, 1,
         [&] {
             if (withAccounts)
                 sink.setting("group", groupName);
         }},
        {2, 2,
         [&] {
             if (withAccounts)
                 sink.setting("user", userName);
         }},
        {2, 4, [&] { sink.setting("statusPortNo", number(statusPortNo)); }},
        {5, 2, [&] { sink.setting("maxSpeed", number(maxSpeed)); }},
        {7, 7,
         [&] {
             if (hasEMailOnError)
                 sink.setting("eMailOnError", eMailOnError);
             else
                 sink.setting("#eMailOnError", String(eMailPlaceholder));
         }},
        {7, 8, [&] { sink.setting("logLevel", number(active().logLevel)); }},
        {7, 10, [&] { sink.setting("maxCopies", number(maxCopies)); }},
        {7, 12, [&] { sink.setting("organization", organization); }},
        {7, 13, [&] { sink.setting("removeSessions", onOff(removeSessions)); }},
        {7, 15, [&] { sink.setting("waitForCD", number(waitForCD)); }},
    };

    struct Line {
        int section;
        int order;
        std::function<void()> write;
    };
    std::vector<Line> lines;
    for (const FieldRow& row : fieldRows)
        lines.push_back({row.section, row.order, row.write});
    for (const auto& it : items) {
        if (it->section == 0)
            continue;
        const ConfigItem* row = it.get();
        lines.push_back({row->section, row->order, [this, row, &sink] {
                             if ((row->flags & ConfigItem::dvdOnly) && !active().dvdSupport)
                                 return;
                             if (row->flags & ConfigItem::toolPath)
                                 sink.setting(row->key.c_str(),
                                              getToolPath(row->key.substring(0, row->key.length() - 4).c_str()));
                             else
                                 activeSetting(*this, sink, row->key.c_str());
                         }});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.section != b.section ? a.section < b.section : a.order < b.order;
    });
    int current = 0;
    for (const Line& line : lines) {
        if (line.section != current) {
            current = line.section;
            sink.section(sectionHeaders[current - 1]);
        }
        line.write();
    }
}

String Config::configFileText()
{
    FileText file;
    writeSettings(file, true);
    return String("# Configuration of DORizuver\n").append("# See config.html for details\n\n").append(file.text);
}

String Config::exampleFileText()
{
    // One line of explanation for each section, in the order of the headers.
    static const char* const notes[std::size(sectionHeaders)] = {
        "# What the server offers its clients; simulation runs the stand-in tools.",
        "# user and group take effect only in the file config-root; the port serves clients and browsers.\n"
        "# tlsPortNo (0: off) serves the same over TLS, with the certificate and key of tlsCertificate and\n"
        "# tlsKey (PEM; both empty: a self-signed one made at the first start as DORizuver-tls.pem here).",
        "# Where files are taken from, logs and projects kept and sessions spooled.",
        "# Limits of the spool directory in MB.",
        "# maxSpeed shows the fastest detected writer and is not read back.",
        "# The installed burning and audio tools.",
        "# Everything else; remove the \"#\" before eMailOnError to get mail about errors.",
    };
    String text = configFileText();
    for (size_t i = 0; i < std::size(sectionHeaders); ++i) {
        String header = String("\n").append(sectionHeaders[i]).append("\n");
        int at = text.indexOf(header.c_str());
        if (at >= 0)
            text.insert(at + header.length(), String(notes[i]).append("\n").c_str());
    }
    return text;
}

void Config::createConfigFile()
{
    // The text is built from the active values, so a new file states the settings in force when it
    // is written. It is given to the server's user, who later has to write to it in
    // saveConfigFile().
    String text = configFileText();
    if (!writeWholeFile(configFile, text, 0644, true, uid, gid, true))
        throw Exception(String("Cannot create configFile ").append(configFile));
}

// --- saving edited values ---------------------------------------------------------

void Config::saveConfigFile()
{
    String text;
    if (!readWholeFile(configFile, text))
        throw Exception(String("Cannot open ").append(configFile));
    if (!text.isEmpty() && !text.endsWith("\n"))
        text.append("\n");

    for (auto& it : items) {
        if (it->flags & ConfigItem::notSaved)
            continue;
        bool deviceKey = it->key.startsWith("device.");
        String line = it->renderFileLine();
        int at = findSettingLine(text, it->key);
        if (at >= 0) {
            int end = lineEndFrom(text, at);
            if (deviceKey && end < text.length())
                ++end;
            text.deleteRange(at, end);
            // A drive that cannot use a medium kind needs no line, except
            // for its reading speed, which must stay visible.
            bool dropLine = deviceKey && line.endsWith("=0") && !line.endsWith(".CD=0");
            if (!dropLine) {
                if (deviceKey)
                    line.append("\n");
                text.insert(at, line.c_str());
            }
            continue;
        }
        if (it->fileValue == it->defaultValue)
            continue;
        at = findSettingLine(text, String("#").append(it->key));
        if (at >= 0) {
            int end = lineEndFrom(text, at);
            text.deleteRange(at, end);
            text.insert(at, line.c_str());
        } else {
            text.append(line).append("\n");
        }
    }

    // Writing over the file keeps its owner and mode.
    UniqueFile f(std::fopen(configFile.c_str(), "w"));
    if (!f)
        throw Exception(String("Cannot write ").append(configFile));
    bool ok =
        std::fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), f.get()) == static_cast<size_t>(text.length());
    // Closed here for its verdict: the last bytes reach the file only now.
    ok = (std::fclose(f.release()) == 0) && ok;
    if (!ok)
        throw Exception(String("Cannot write ").append(configFile));
}

// --- the posted configuration page ------------------------------------------------

void Config::applyForm(const String& posted)
{
    struct Field {
        String name;
        String value;
    };
    std::vector<Field> fields;
    const char* p = posted.c_str();
    int n = posted.length();
    int i = 0;
    while (i < n) {
        while (i < n && (p[i] == '\n' || p[i] == '\r' || p[i] == ' '))
            ++i;
        int nameStart = i;
        while (i < n && p[i] != '\n' && p[i] != ' ' && p[i] != '=')
            ++i;
        String name(p + nameStart, i - nameStart);
        while (i < n && p[i] == ' ')
            ++i;
        if (i >= n || p[i] != '=') {
            while (i < n && p[i] != '\n')
                ++i;
            continue;
        }
        ++i;
        int valueStart = i;
        while (i < n && p[i] != '\n')
            ++i;
        if (!name.isEmpty())
            fields.push_back({name, String(p + valueStart, i - valueStart)});
    }

    // The debug line shows what was posted, but never the passwords.
    if (Log::process().debugActive("POST")) {
        String shown;
        for (const Field& f : fields) {
            shown.append(f.name).append("=");
            if (!isPasswordField(f.name))
                shown.append(f.value);
            shown.append("\n");
        }
        Log::process().debug("POST", shown);
    }

    String newPassword;
    String newPassword2;
    for (const Field& f : fields) {
        if (f.name.equals("newPassword")) {
            newPassword = f.value;
        } else if (f.name.equals("newPassword2")) {
            newPassword2 = f.value;
        } else {
            int index = lookup(f.name.c_str());
            if (index >= 0)
                items[index]->setEditorValue(f.value);
        }
    }
    // Forms send both fields empty when the password stays as it is.
    bool newPasswordGiven = !newPassword.isEmpty() || !newPassword2.isEmpty();

    ConfigItem& passwordItem = item("password");
    if (!checkPassword(passwordItem.editorText())) {
        passwordItem.editorMessage = "<font color=\"#FF0000\">Invalid password</font>";
        throw Exception("Invalid password");
    }
    if (newPasswordGiven && !newPassword.equals(newPassword2)) {
        passwordItem.editorMessage = "<font color=\"#FF0000\">Do not match</font>";
        throw Exception("Do not match");
    }

    // Keep the file values so that a failed save leaves them as they were.
    std::vector<SettingValue> saved;
    saved.reserve(items.size());
    for (auto& it : items)
        saved.push_back(it->fileValue);
    for (auto& it : items)
        it->copyEditorToFile();
    try {
        saveConfigFile();
    } catch (const Exception&) {
        for (size_t k = 0; k < items.size() && k < saved.size(); ++k)
            items[k]->fileValue = saved[k];
        throw;
    }
    if (newPasswordGiven) {
        writePassword(saltedHash(newPassword.c_str()));
        passwordItem.setEditorValue(newPassword);
    }
    reportProblem(95, "Reload config pending", "Close all connections to DORizuver!");
}

// --- the configuration password --------------------------------------------------

bool Config::readPassword(String& password) const
{
    UniqueFile f(std::fopen(passwordFile.c_str(), "r"));
    if (!f)
        return false;
    // Reading stops at the first control character, so the newline of a hand-edited file is not
    // part of the password. Bytes above 127 are kept, since fgetc() returns them as positive
    // numbers. An empty file still counts as read and gives an empty password.
    password = "";
    int c;
    // A password line is short; a runaway file is not read to its end.
    while (password.length() < 4096 && (c = std::fgetc(f.get())) != EOF && c >= 32)
        password.append(static_cast<char>(c));
    return true;
}

void Config::writePassword(const String& text)
{
    // Mode 0600 keeps other users from reading the password, and it is forced so that an older
    // file with wider rights is narrowed too.
    if (!writeWholeFile(passwordFile, text, 0600, true, uid, gid, true))
        throw Exception(String("Cannot write password to ").append(passwordFile));
}

bool Config::checkPassword(const String& typed) const
{
    String stored;
    // An empty stored password refuses everyone instead of admitting an empty entry.
    if (!readPassword(stored) || stored.isEmpty() || typed.isEmpty())
        return false;
    // The stored hash also serves as the setting for crypt(), since it begins with the method and
    // the salt. An empty result means that hashing failed and is refused. The plain comparison
    // below serves the first password from ensurePassword().
    if (isCryptHash(stored)) {
        String hash = cryptWith(typed.c_str(), stored.c_str());
        return !hash.isEmpty() && constantTimeEquals(hash, stored);
    }
    return constantTimeEquals(typed, stored);
}

void Config::ensurePassword()
{
    String existing;
    // A password file that can be read is left alone, even when it is empty.
    if (readPassword(existing))
        return;
    // The administrator reads this first password from the file (which only
    // the server's user can read) to log in once; a password set through the
    // configuration pages is stored hashed.
    writePassword(randomLetters(8));
}

// --- default texts -----------------------------------------------------------------

// Texts an operator may keep as they are: every client shows the greeting,
// and the reservation text is sent whenever a writer waits for a disc (for
// CDs and DVDs alike). The README tells where to change them.
void Config::createGreetingFile()
{
    String text = String("Welcome to DORizuver.\n");
    if (!writeWholeFile(greetingFile, text, 0644, false, uid, gid, false))
        throw Exception(String("Cannot create ").append(greetingFile));
}

void Config::createWaitForCDFile()
{
    String text = String("The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n")
                      .append("Please insert a disc to write on and wait until it is ejected.\n");
    if (!writeWholeFile(waitForCDFile, text, 0644, false, uid, gid, false))
        throw Exception(String("Cannot create ").append(waitForCDFile));
}
