// The configuration writer (a new configuration file, the /config.html page),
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

const char* const eMailPlaceholder = "root@localhost";

// The headers of the configuration text's sections, in order; the section
// numbers of the item table count from 1.
const char* const sectionHeaders[] = {
    "# 1. Features", "# 2. Server", "# 3. Directories", "# 4. Cache", "# 5. CD-ROM(s) and CD-writer(s)",
    "# 6. Programs", "# 7. Options",
};

// Values shown on HTML pages may hold any text (a drive's name comes from
// its firmware), so they are escaped before they reach a page.
String htmlEscape(const String& text)
{
    String out;
    const char* p = text.c_str();
    for (int i = 0; i < text.length(); ++i) {
        switch (p[i]) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        default: out.append(p[i]);
        }
    }
    return out;
}

// Writes the whole text to a new or truncated file; false on any failure.
bool writeWholeFile(const String& path, const String& text, mode_t mode, bool forceMode, int uid, int gid,
                    bool giveToServer)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid())
        return false;
    if (forceMode && ::fchmod(fd.get(), mode) != 0)
        return false;
    if (writeAll(fd.get(), text.c_str(), static_cast<size_t>(text.length())) != WriteAllResult::done)
        return false;
    if (giveToServer) {
        // Only root may give files away; as the server user the file is ours.
        int rc = ::fchown(fd.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
        (void)rc;
    }
    return ::close(fd.release()) == 0;
}

bool readWholeFile(const String& path, String& text)
{
    UniqueFile f(std::fopen(path.c_str(), "r"));
    if (!f)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        text.append(buffer, static_cast<int>(n));
    return !std::ferror(f.get());
}

bool equalValues(const Object& a, const Object& b)
{
    if (a.instanceOf("Boolean") != b.instanceOf("Boolean") || a.instanceOf("Integer") != b.instanceOf("Integer"))
        return false;
    return a.toString().equals(b.toString());
}

bool startsWithNoCase(const char* text, int length, const String& prefix)
{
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
    int at = text.indexOf("\n", from);
    return at < 0 ? text.length() : at;
}

bool isCryptHash(const String& stored)
{
    return stored.startsWith("$y$") || stored.startsWith("$gy$") || stored.startsWith("$7$") ||
           stored.startsWith("$2b$") || stored.startsWith("$2y$") || stored.startsWith("$6$") ||
           stored.startsWith("$5$");
}


bool isPasswordField(const String& name)
{
    return name.equals("password") || name.equals("newPassword") || name.equals("newPassword2");
}

}  // namespace

// --- configuration text --------------------------------------------------------

void Config::section(const char* header)
{
    if (htmlMode)
        configText.append("<h2>").append(header).append("</h2>\n");
    else
        configText.append("\n").append(header).append("\n\n");
}

void Config::setting(const char* key, const String& value)
{
    if (htmlMode)
        configText.append(key).append(" = ").append(htmlEscape(value)).append("<br>\n");
    else
        configText.append(key).append("=").append(value).append("\n");
}

void Config::setting(const char* key, bool value) { setting(key, String(value ? "on" : "off")); }

void Config::setting(const char* key, int value) { setting(key, String().append(value)); }

void Config::activeSetting(const char* key)
{
    const Object& v = *item(key).activeValue;
    if (auto* b = dynamic_cast<const Boolean*>(&v))
        setting(key, b->value);
    else
        setting(key, v.toString());
}

void Config::writeConfigText(bool html)
{
    htmlMode = html;
    configText = "";

    // What the item table does not hold: the settings kept in plain fields,
    // with their places among the items' (section, place in it).
    struct FieldRow {
        int section;
        int order;
        std::function<void()> write;
    };
    const FieldRow fieldRows[] = {
        {1, 4, [this] { setting("imageOnTheFly", imageOnTheFly); }},
        {1, 5, [this] { setting("laser", laser); }},
        {1, 8, [this] { setting("useUTF8", mkisofsWithUTF8); }},
        // The page shows nobody which account the server runs as.
        {2, 1, [this] { if (!htmlMode) setting("group", groupName); }},
        {2, 2, [this] { if (!htmlMode) setting("user", userName); }},
        {2, 4, [this] { setting("statusPortNo", static_cast<int>(statusPortNo)); }},
        {5, 2, [this] { setting("maxSpeed", maxSpeed); }},
        {7, 7,
         [this] {
             if (hasEMailOnError)
                 setting("eMailOnError", eMailOnError);
             else
                 setting("#eMailOnError", String(eMailPlaceholder));
         }},
        {7, 8, [this] { setting("logLevel", logLevelCopy.load()); }},
        {7, 10, [this] { setting("maxCopies", maxCopies); }},
        {7, 12, [this] { setting("organization", organization); }},
        {7, 13, [this] { setting("removeSessions", removeSessions); }},
        {7, 15, [this] { setting("waitForCD", waitForCD); }},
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
        lines.push_back({row->section, row->order, [this, row] {
                             if ((row->flags & ConfigItem::dvdOnly) && !getActiveBoolean("DVDSupport"))
                                 return;
                             if (row->flags & ConfigItem::toolPath)
                                 setting(row->key.c_str(), getToolPath(row->key.substring(0, row->key.length() - 4).c_str()));
                             else
                                 activeSetting(row->key.c_str());
                         }});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.section != b.section ? a.section < b.section : a.order < b.order;
    });
    int current = 0;
    for (const Line& line : lines) {
        if (line.section != current) {
            current = line.section;
            section(sectionHeaders[current - 1]);
        }
        line.write();
    }
}

String Config::configFileText()
{
    writeConfigText(false);
    return String("# Configuration of DORizuver\n").append("# See config.html for details\n\n").append(configText);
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
    String text = configFileText();
    if (!writeWholeFile(configFile, text, 0644, true, uid, gid, true))
        throw Exception(String("Cannot create configFile ").append(configFile));
}

String Config::htmlConfig()
{
    writeConfigText(true);
    return String("<html>\n")
        .append("<head><title>Configuration of DORizuver</title></head>")
        .append("<body>\n\n")
        .append("<h1># Configuration of DORizuver</h1>\n\n")
        .append(configText)
        .append("</body>\n")
        .append("</html>\n");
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
        if (equalValues(*it->fileValue, *it->defaultValue))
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
    bool ok = std::fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), f.get()) ==
              static_cast<size_t>(text.length());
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
            if (index >= 0) {
                checkRange(f.name, f.value);
                items[index]->setEditorValue(f.value);
            }
        }
    }
    // Forms send both fields empty when the password stays as it is.
    bool newPasswordGiven = !newPassword.isEmpty() || !newPassword2.isEmpty();

    ConfigItem& passwordItem = item("password");
    if (!checkPassword(passwordItem.editorValue->toString())) {
        passwordItem.editorMessage = "<font color=\"#FF0000\">Invalid password</font>";
        throw Exception("Invalid password");
    }
    if (newPasswordGiven && !newPassword.equals(newPassword2)) {
        passwordItem.editorMessage = "<font color=\"#FF0000\">Do not match</font>";
        throw Exception("Do not match");
    }

    // Keep the file values so that a failed save leaves them as they were.
    std::vector<std::unique_ptr<Object>> saved;
    saved.reserve(items.size());
    for (auto& it : items)
        saved.push_back(cloneValue(*it->fileValue));
    for (auto& it : items)
        it->copyEditorToFile();
    try {
        saveConfigFile();
    } catch (const Exception&) {
        for (size_t k = 0; k < items.size() && k < saved.size(); ++k)
            assignValue(*items[k]->fileValue, *saved[k]);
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
    password = "";
    int c;
    // A password line is short; a runaway file is not read to its end.
    while (password.length() < 4096 && (c = std::fgetc(f.get())) != EOF && c >= 32)
        password.append(static_cast<char>(c));
    return true;
}

void Config::writePassword(const String& text)
{
    if (!writeWholeFile(passwordFile, text, 0600, true, uid, gid, true))
        throw Exception(String("Cannot write password to ").append(passwordFile));
}

bool Config::checkPassword(const String& typed) const
{
    String stored;
    if (!readPassword(stored) || stored.isEmpty() || typed.isEmpty())
        return false;
    if (isCryptHash(stored)) {
        String hash = cryptWith(typed.c_str(), stored.c_str());
        return !hash.isEmpty() && constantTimeEquals(hash, stored);
    }
    return constantTimeEquals(typed, stored);
}

void Config::ensurePassword()
{
    String existing;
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
    String text =
        String("The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n")
            .append("Please insert a disc to write on and wait until it is ejected.\n");
    if (!writeWholeFile(waitForCDFile, text, 0644, false, uid, gid, false))
        throw Exception(String("Cannot create ").append(waitForCDFile));
}

// --- the editor's drive table ---------------------------------------------------------

String Config::writerTable()
{
    auto cell = [](const String& x) {
        return String("<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">").append(x).append("</td>");
    };
    String rows;
    for (int i = 0; i < writerCount && i < maxWriters; ++i) {
        const WriterRecord& w = writers[i];
        rows.append("<tr>");
        rows.append(cell(String().append(i + 1)));
        rows.append(cell(htmlEscape(w.displayName)));
        for (const char* kind : mediumKindNames)
            rows.append(cell(speedSelector(w.deviceKey, kind)));
        rows.append("</tr>");
    }
    return rows;
}

String Config::speedSelector(const String& deviceKey, const char* mediumKind)
{
    String key = String(deviceKey).append(".").append(mediumKind);
    int selected = getEditorInt(key.c_str());
    bool dvdReading = key.endsWith(".DVD");
    bool dvdWriting = key.indexOf(".DVD-") >= 0 || key.indexOf(".DVD+") >= 0;
    String text = String("<select name=\"").append(htmlEscape(key)).append("\" size=\"1\">");
    text.append("<option value=\"0\">-</option>");
    for (int s = 1; s <= 64; ++s) {
        bool offered = s <= 2 || s % 2 == 0;
        if (s > 16 && s % 4 != 0)
            offered = false;
        if (s > 32 && dvdReading)
            offered = false;
        if (s > 8 && dvdWriting)
            offered = false;
        if (!offered)
            continue;
        text.append("<option");
        if (s == selected)
            text.append(" selected");
        text.append(" value=\"").append(s).append("\">").append(s).append("x</option>");
    }
    text.append("</select>\n");
    return text;
}
