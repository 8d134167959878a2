#include "config/Config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/Files.h"
#include "base/UniqueFile.h"
namespace {

String envOr(const char* variable, const char* fallback)
{
    const char* v = std::getenv(variable);
    return String(v != nullptr ? v : fallback);
}

// A "dir" default: the environment variable, or the built-in directory.
String dirDefault(const char* variable, const char* fallback) { return envOr(variable, fallback); }

// A "tool" default: the tool in the directory named by the variable (or the
// built-in one). Our own tools (BINDIR) are looked for in the usual places
// too, so that a package installed to /usr/local still finds them; the
// burning tools of TOOLSDIR fall back to the distribution's, so that a
// machine with the packaged cdrecord and mkisofs works without settings.
String toolDefault(const char* variable, const char* fallback, const char* tool)
{
    String path = joinPath(envOr(variable, fallback), tool);
    if (std::strcmp(variable, "TOOLSDIR") == 0 && !pathExists(path)) {
        String usrBin = joinPath("/usr/bin", tool);
        if (pathExists(usrBin))
            return usrBin;
    }
    if (std::strcmp(variable, "BINDIR") == 0 && !pathExists(path)) {
        String usrBin = joinPath("/usr/bin", tool);
        String usrLocalBin = joinPath("/usr/local/bin", tool);
        if (pathExists(usrBin))
            return usrBin;
        if (pathExists(usrLocalBin))
            return usrLocalBin;
    }
    return path;
}

bool kernelIs26()
{
    UniqueFile f(std::fopen("/proc/version", "r"));
    if (!f)
        return false;
    char line[1024];
    return std::fgets(line, sizeof line, f.get()) != nullptr &&
           std::strncmp(line, "Linux version 2.6.", std::strlen("Linux version 2.6.")) == 0;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::atomic<Config*> current{nullptr};
std::mutex installLock;
// Replaced configurations stay alive: other threads and tests may still hold
// references to their values.
std::vector<std::unique_ptr<Config>>& retired()
{
    static auto* list = new std::vector<std::unique_ptr<Config>>();
    return *list;
}

}  // namespace

int compareKeys(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(fold(*a));
        unsigned char cb = static_cast<unsigned char>(fold(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

Config::Config() { construct(envOr("DORizuverConfigDir", "/etc/DORizuver")); }

Config::Config(const String& configDirectory) { construct(configDirectory); }

Config::~Config() = default;

void Config::construct(const String& configDirectory)
{
    configDir = stripTrailingSlashes(configDirectory);
    configFile = joinPath(configDir, "config");
    if (const char* file = std::getenv("DORizuverConfig"))
        configFile = stripTrailingSlashes(String(file));
    accountsFile = joinPath(configDir, "accounts");
    greetingFile = joinPath(configDir, "greeting");
    waitForCDFile = joinPath(configDir, "waitForCD");
    passwordFile = joinPath(configDir, "password");
    createItems();
    logDirCopy = getActiveValue("logDir");
    lookupServerIds();
}

void Config::createItems()
{
    // The built-in settings, one row each: key, default, and where the
    // configuration text shows it (section, place, flags; none: not shown).
    // addItem keeps them sorted by key.
    struct Place {
        int section = 0;
        int order = 0;
        unsigned flags = 0;
    };
    auto add = [this](std::unique_ptr<ConfigItem> row, Place place) {
        ConfigItem& it = *items[addItem(std::move(row))];
        it.section = place.section;
        it.order = place.order;
        it.flags = place.flags;
    };
    auto b = [&add](const char* key, bool v, Place place = {}) { add(std::make_unique<ConfigItem>(key, v), place); };
    auto i = [&add](const char* key, int v, Place place = {}) { add(std::make_unique<ConfigItem>(key, v), place); };
    auto s = [&add](const char* key, const String& v, Place place = {}) {
        add(std::make_unique<ConfigItem>(key, v), place);
    };
    constexpr unsigned notSaved = ConfigItem::notSaved, tool = ConfigItem::toolPath, dvd = ConfigItem::dvdOnly;

    b("anonymousUse", true, {7, 1});
    b("ATAPIRawDeviceSupport", kernelIs26());
    b("audioCDSupport", true, {1, 1});
    s("binDir", dirDefault("BINDIR", "/usr/bin"));
    b("burnProof", false);
    b("cdrdao", false, {1, 2});
    s("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc");
    s("cdrdaoInternalPath", toolDefault("TOOLSDIR", "/var/DORizuver/bin", "cdrdao"));
    s("cdrdaoPath", "/usr/bin/cdrdao", {6, 1, tool});
    s("cdrdaoSimulationPath", toolDefault("BINDIR", "/usr/bin", "cdrdao-dummy"));
    s("cdrecordArgs", "", {7, 2});
    s("cdrecordInternalPath", toolDefault("TOOLSDIR", "/var/DORizuver/bin", "cdrecord"));
    s("cdrecordPath", "/usr/bin/cdrecord", {6, 2, tool});
    s("cdrecordSimulationPath", toolDefault("BINDIR", "/usr/bin", "cdrecord-dummy"));
    b("copySupport", true, {1, 3});
    s("CSSFile", "/default.css");
    s("debug", "", {7, 3});
    s("defaultFilesDir", joinPath(configDir, "default_files"), {7, 4});
    i("defaultSpeed", 8, {5, 1});
    i("defaultSpeedAudio", 4);
    i("defaultSpeedCD-RW", 4);
    s("dvd+rw-formatPath", toolDefault("BINDIR", "/usr/bin", "dvd+rw-format"), {6, 3, tool | dvd});
    s("dvd+rw-formatSimulationPath", toolDefault("BINDIR", "/usr/bin", "dvd+rw-format-dummy"));
    s("dvd+rw-mediainfoPath", toolDefault("BINDIR", "/usr/bin", "dvd+rw-mediainfo"), {6, 4, tool | dvd});
    // Without it a simulation would ask the real tool about simulated drives.
    s("dvd+rw-mediainfoSimulationPath", toolDefault("BINDIR", "/usr/bin", "dvd+rw-mediainfo-dummy"));
    b("DVDSupport", true);
    b("ejectOnDone", true, {7, 5});
    b("ejectOnReservation", true, {7, 6});
    b("exportArchive", true);
    s("exportDir", dirDefault("EXPORTDIR", "/var/DORizuver/export"), {3, 1});
    i("gracetime", 9, {0, 0, notSaved});
    s("growisofsPath", toolDefault("BINDIR", "/usr/bin", "growisofs"), {6, 5, tool | dvd});
    s("growisofsSimulationPath", toolDefault("BINDIR", "/usr/bin", "growisofs-dummy"));
    i("historyLength", 10);
    s("httpDir", dirDefault("HTTPDIR", "/var/DORizuver/http"));
    s("logDir", dirDefault("LOGDIR", "/var/log/DORizuver"), {3, 2});
    i("logLevel", 1);
    logLevelCopy = getActiveInt("logLevel");
    s("logoURL", "http://@SERVER@:@PORT@/penguin.png", {7, 9});
    b("managedAccounts", false);
    i("maxMBytesInSpoolDir", 4000, {4, 1});
    maxMBytesInSpoolDir = getActiveInt("maxMBytesInSpoolDir");
    i("maxMBytesPerSession", 800, {4, 2});
    maxMBytesPerSession = getActiveInt("maxMBytesPerSession");
    i("maxOpenConnections", 10, {2, 5});
    i("maxOpenSessions", 3, {4, 3});
    s("mkisofsArgs", "-disable-deep-relocation", {7, 11});
    s("mkisofsInternalPath", toolDefault("TOOLSDIR", "/var/DORizuver/bin", "mkisofs"));
    s("mkisofsPath", "/usr/bin/mkisofs", {6, 6, tool});
    b("MP3decoding", false, {1, 6});
    s("mpg123Path", "/usr/bin/mpg123", {6, 7});
    s("ogg123Path", "/usr/bin/ogg123", {6, 8});
    b("oggDecoding", false);
    b("overburnSupport", false);
    s("overburnSupportArgs", "-dao -overburn");
    b("PAM", false);
    s("password", "", {0, 0, notSaved});
    i("portNo", 12411, {2, 3});
    s("projectsDir", dirDefault("PROJECTSDIR", "/var/DORizuver/projects"), {3, 3});
    i("reservedMBytes", 10, {4, 4});
    reservedMBytes = getActiveInt("reservedMBytes");
    // How many spoiled discs a burn may make up for by burning the copy
    // again; 0 (the default) burns nothing twice.
    i("retrySpoiledCopies", 0, {5, 4});
    s("rootGatePath", toolDefault("BINDIR", "/usr/bin", "VERodurOdad"));
    b("saveImageAs", true);
    s("setSchedulerPath", toolDefault("BINDIR", "/usr/bin", "setScheduler"));
    b("showUsers", true, {7, 14});
    b("simulation", false, {1, 7});
    s("soxPath", "/usr/bin/sox", {6, 9});
    s("spoolDir", dirDefault("SPOOLDIR", "/var/spool/DORizuver"), {3, 4});
    b("supportForm", supportFormCopy.load());
    i("transferLimitMB", 5000);
    // The TLS port: 0 keeps it closed. Without a certificate file the server
    // makes a self-signed one in the configuration directory.
    s("tlsCertificate", "", {2, 7});
    s("tlsKey", "", {2, 8});
    i("tlsPortNo", 0, {2, 6});
    b("tryPatchedCdrecord", false);
    b("useBurnFree", true, {5, 3});
    b("useUTF8", false);
    b("verify", true, {1, 9});
    s("verifyPath", toolDefault("BINDIR", "/usr/bin", "DEZovivuv"));
    s("verifySimulationPath", toolDefault("BINDIR", "/usr/bin", "DEZovivuv-dummy"));
    s("QuilletDir", "Quillet");
    b("writeProtection", true);
}

void Config::lookupServerIds()
{
    try {
        gid = lookupGroupId(groupName);
    } catch (const Exception&) {
        gid = 0;
        groupName = lookupGroupName(0);
    }
    try {
        uid = lookupUserId(userName);
    } catch (const Exception&) {
        uid = 0;
        userName = lookupUserName(0);
    }
}

// --- process-wide instance ---------------------------------------------------

Config& config()
{
    Config* c = current.load(std::memory_order_acquire);
    if (c != nullptr)
        return *c;
    {
        std::lock_guard<std::mutex> guard(installLock);
        c = current.load(std::memory_order_acquire);
        if (c != nullptr)
            return *c;
    }
    // Built outside the lock: construction may log, and the log may ask
    // config() for its settings only after install has published it.
    auto fresh = std::make_unique<Config>();
    std::lock_guard<std::mutex> guard(installLock);
    c = current.load(std::memory_order_acquire);
    if (c != nullptr) {
        retired().push_back(std::move(fresh));
        return *c;
    }
    c = fresh.get();
    retired().push_back(std::move(fresh));
    current.store(c, std::memory_order_release);
    Log::process().setSettings(c);
    return *c;
}

Config& Config::install(std::unique_ptr<Config> fresh)
{
    std::lock_guard<std::mutex> guard(installLock);
    Config* c = fresh.get();
    retired().push_back(std::move(fresh));
    current.store(c, std::memory_order_release);
    Log::process().setSettings(c);
    return *c;
}

Config& Config::loadForTest(const String& configDirectory)
{
    auto fresh = std::make_unique<Config>(configDirectory);
    fresh->loadFiles(String());
    return install(std::move(fresh));
}

Config& Config::loadForTest(const String& configDirectory, const String& configText)
{
    String path = joinPath(configDirectory, "config");
    UniqueFile f(std::fopen(path.c_str(), "w"));
    if (!f)
        throw Exception(String("Cannot write ").append(path));
    bool ok = std::fwrite(configText.c_str(), 1, static_cast<size_t>(configText.length()), f.get()) ==
              static_cast<size_t>(configText.length());
    // Closed here for its verdict: the last bytes reach the file only now.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok)
        throw Exception(String("Cannot write ").append(path));
    return loadForTest(configDirectory);
}

void Config::setForTest(const char* key, const String& text)
{
    ConfigItem& it = item(key);
    it.setFileValue(text);
    it.copyFileToActive();
    refreshCopies();
}

// --- item table -------------------------------------------------------------

int Config::lookup(const char* key) const
{
    LookupHint& hint = hints[(reinterpret_cast<uintptr_t>(key) >> 3) % lookupHints];
    if (hint.key.load(std::memory_order_relaxed) == key) {
        int at = hint.index.load(std::memory_order_relaxed);
        if (at >= 0 && at < itemCount() && compareKeys(items[at]->key.c_str(), key) == 0)
            return at;
    }
    int found = search(key);
    if (found >= 0) {
        hint.index.store(found, std::memory_order_relaxed);
        hint.key.store(key, std::memory_order_relaxed);
    }
    return found;
}

int Config::search(const char* key) const
{
    int lo = 0;
    int hi = itemCount() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = compareKeys(items[mid]->key.c_str(), key);
        if (c > 0)
            hi = mid - 1;
        else if (c < 0)
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

int Config::getIndex(const char* key) const
{
    int i = lookup(key);
    if (i < 0)
        throw NoSuchElementException(String(key).append(" does not exist"));
    return i;
}

int Config::addItem(std::unique_ptr<ConfigItem> newItem)
{
    String key = newItem->key;
    if (lookup(key.c_str()) >= 0)
        throw Exception(String(key).append(" already exists"));
    int at = 0;
    while (at < itemCount() && compareKeys(items[at]->key.c_str(), key.c_str()) <= 0)
        ++at;
    items.insert(items.begin() + at, std::move(newItem));
    items[at]->key = key;
    return at;
}

// One value of an item, of the class its reader expects; `error` is the
// reader's own text for a value of another class.
template <typename T>
const T& Config::typedValue(const char* key, std::unique_ptr<Object> ConfigItem::*slot, const char* className,
                            const char* error) const
{
    const Object& v = *(items[getIndex(key)].get()->*slot);
    if (!v.instanceOf(className))
        throw Exception("%s", error);
    return static_cast<const T&>(v);
}

bool Config::getActiveBoolean(const char* key) const
{
    return typedValue<Boolean>(key, &ConfigItem::activeValue, "Boolean", "invalid item in getActiveBoolean").value;
}

int Config::getActiveInt(const char* key) const
{
    return typedValue<Integer>(key, &ConfigItem::activeValue, "Integer", "invalid item in getActiveInt").value;
}

const String& Config::getActiveValue(const char* key) const
{
    return typedValue<String>(key, &ConfigItem::activeValue, "String", "invalid item in getActiveValue");
}

bool Config::getEditorBoolean(const char* key) const
{
    return typedValue<Boolean>(key, &ConfigItem::editorValue, "Boolean", "invalid item in getEditorBoolean").value;
}

int Config::getEditorInt(const char* key) const
{
    return typedValue<Integer>(key, &ConfigItem::editorValue, "Integer", "Integer expected").value;
}

String Config::getEditorText(const char* key) const { return items[getIndex(key)]->editorValue->toString(); }

String Config::getDefaultValue(const char* key) const
{
    return typedValue<String>(key, &ConfigItem::defaultValue, "String", "invalid item in getDefaultValue");
}

const String& Config::getToolPath(const char* tool) const
{
    String key(tool);
    if (key.equals("mkisofs"))
        return getActiveValue("mkisofsInternalPath");
    if (getActiveBoolean("simulation")) {
        String simulationKey = String(tool).append("SimulationPath");
        if (lookup(simulationKey.c_str()) >= 0)
            return getActiveValue(simulationKey.c_str());
        return getActiveValue(key.append("Path").c_str());
    }
    if (key.equals("cdrecord") || key.equals("cdrdao"))
        return getActiveValue(key.append("InternalPath").c_str());
    return getActiveValue(key.append("Path").c_str());
}

// --- problem record ----------------------------------------------------------

void Config::reportProblem(int level, const String& message, const String& help)
{
    std::lock_guard<std::mutex> guard(problemLock);
    if (level > problemLevel) {
        problemMessage = message;
        problemHelp = help;
        problemLevel = level;
    }
}

bool Config::recordFatal(const String& message, const String& help)
{
    std::lock_guard<std::mutex> guard(problemLock);
    if (problemLevel > 99)
        return false;
    problemMessage = message;
    problemHelp = help;
    problemLevel = fatalLevel;
    return true;
}

void Config::clearProblem()
{
    std::lock_guard<std::mutex> guard(problemLock);
    problemMessage = "";
    problemHelp = "";
    problemLevel = 0;
}

bool Config::isFatal() const
{
    std::lock_guard<std::mutex> guard(problemLock);
    return problemLevel > 99;
}

String Config::getProblemMessage() const
{
    std::lock_guard<std::mutex> guard(problemLock);
    return problemMessage;
}

String Config::getProblemHelp() const
{
    std::lock_guard<std::mutex> guard(problemLock);
    return problemHelp;
}

int Config::getProblemLevel() const
{
    std::lock_guard<std::mutex> guard(problemLock);
    return problemLevel;
}

String Config::debugTopics() const
{
    std::lock_guard<std::mutex> guard(copiesLock);
    return debugTopicsCopy;
}

String Config::logDir() const
{
    std::lock_guard<std::mutex> guard(copiesLock);
    return logDirCopy;
}

void Config::refreshCopies()
{
    {
        String debug = getActiveValue("debug");
        String dir = getActiveValue("logDir");
        std::lock_guard<std::mutex> guard(copiesLock);
        debugTopicsCopy = debug;
        logDirCopy = dir;
    }
    logLevelCopy = getActiveInt("logLevel");
    maxMBytesInSpoolDir = getActiveInt("maxMBytesInSpoolDir");
    maxMBytesPerSession = getActiveInt("maxMBytesPerSession");
    reservedMBytes = getActiveInt("reservedMBytes");
    supportFormCopy = getActiveBoolean("supportForm");
}
