/*
 * Holds the server's settings as a sorted table of rows and serves the values in effect to other
 * threads without a lock. The constructor fills the table with defaults and publishes them; file
 * values go into the rows and take effect through publish(), which swaps in a complete new copy.
 * Readers follow an atomic pointer to that copy, and older copies stay alive because references to
 * them may still be in use. The same pattern serves the process-wide Config behind config() and
 * install(). Tool path selection and a record of the worst problem complete it.
 */
#include "config/Config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <type_traits>

#include "base/Files.h"
#include "base/UniqueFile.h"
namespace {

// A variable that is set but empty counts as set and gives an empty text, not the fallback.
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
    // The name of the variable, not its value, selects the other places to look. With TOOLSDIR
    // unset, no /var/DORizuver/bin/mkisofs and a packaged /usr/bin/mkisofs, the default becomes
    // the packaged one.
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
    // Also reached when the tool is nowhere to be found, so the setting still names the place
    // where it was expected.
    return path;
}

// Supplies a default only. An unreadable /proc/version counts as no, and so does a later kernel:
// the prefix with its final dot fits 2.6.x alone.
bool kernelIs26()
{
    UniqueFile f(std::fopen("/proc/version", "r"));
    if (!f)
        return false;
    char line[1024];
    return std::fgets(line, sizeof line, f.get()) != nullptr &&
           std::strncmp(line, "Linux version 2.6.", std::strlen("Linux version 2.6.")) == 0;
}

// Plain ASCII, whatever the locale: key order must not change with the language the server runs
// in.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The Config that config() returns. It is read without a lock but stored only under installLock,
// which also guards the retired() list.
std::atomic<Config*> current{nullptr};
std::mutex installLock;
// Replaced configurations stay alive: other threads and tests may still hold
// references to their values.
std::vector<std::unique_ptr<Config>>& retired()
{
    // Allocated and never freed, so that the configurations outlive static destructors at exit
    // that may still read settings.
    static auto* list = new std::vector<std::unique_ptr<Config>>();
    return *list;
}

}  // namespace

// The one order for keys, used for sorting, searching and equality, without regard to ASCII case.
// "PAM" equals "pam", and "cdrdao" sorts before "cdrdaoArgs" because the end of the text is lower
// than any character. Changing it would break the binary search unless the table were sorted by
// the same rule.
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

// The order matters: createItems() builds a default from configDir, and the first publish needs
// the finished rows. Until that publish there are no active values to read. The configuration file
// is only named here, not read.
void Config::construct(const String& configDirectory)
{
    configDir = stripTrailingSlashes(configDirectory);
    configFile = joinPath(configDir, "config");
    // This variable moves the configuration file alone; accounts, greeting and the other files
    // stay in the configuration directory.
    if (const char* file = std::getenv("DORizuverConfig"))
        configFile = stripTrailingSlashes(String(file));
    accountsFile = joinPath(configDir, "accounts");
    greetingFile = joinPath(configDir, "greeting");
    waitForCDFile = joinPath(configDir, "waitForCD");
    passwordFile = joinPath(configDir, "password");
    createItems();
    publishFileValues();
    lookupServerIds();
}

void Config::createItems()
{
    // The built-in settings, one row each: key, the field of Settings it
    // sets, default, where the configuration text shows it (section, place,
    // flags; none: not shown) and, for integers with a meaning of range, the
    // validator. addItem keeps them sorted by key.
    struct Place {
        int section = 0;
        int order = 0;
        unsigned flags = 0;
    };
    auto add = [this](const char* key, SettingKind kind, SettingField field, const SettingValue& value, Place place,
                      std::optional<SettingRange> range = {}) {
        // The index is good only until the next row is inserted, so it is used at once. The
        // reference stays good, because the table holds pointers and an insertion moves only
        // those.
        ConfigItem& it = *items[addItem(std::make_unique<ConfigItem>(key, kind, field, value))];
        it.section = place.section;
        it.order = place.order;
        it.flags = place.flags;
        it.range = range;
    };
    // The four helpers tie the type of the field to the type of its default, so a mismatch fails
    // to compile. setActive() and defaults() count on it: their std::get would throw if a row held
    // another type than its field.
    auto b = [&add](const char* key, bool Settings::*field, bool v, Place place = {}) {
        add(key, SettingKind::boolean, field, v, place);
    };
    auto i = [&add](const char* key, int Settings::*field, int v, Place place = {},
                    std::optional<SettingRange> range = {}) { add(key, SettingKind::integer, field, v, place, range); };
    auto t = [&add](const char* key, String Settings::*field, const String& v, Place place = {}) {
        add(key, SettingKind::text, field, v, place);
    };
    auto p = [&add](const char* key, String Settings::*field, const String& v, Place place = {}) {
        add(key, SettingKind::path, field, v, place);
    };
    constexpr unsigned notSaved = ConfigItem::notSaved, tool = ConfigItem::toolPath, dvd = ConfigItem::dvdOnly;

    b("anonymousUse", &Settings::anonymousUse, true, {7, 1});
    // Computed defaults, like this one and the tool paths, are fixed when the Config is built. A
    // tool installed later is noticed only by a new Config.
    b("ATAPIRawDeviceSupport", &Settings::atapiRawDeviceSupport, kernelIs26());
    b("audioCDSupport", &Settings::audioCDSupport, true, {1, 1});
    p("binDir", &Settings::binDir, dirDefault("BINDIR", "/usr/bin"));
    b("burnProof", &Settings::burnProof, false);
    b("cdrdao", &Settings::cdrdao, false, {1, 2});
    t("cdrdaoArgs", &Settings::cdrdaoArgs, "--source-driver generic-mmc-raw --driver generic-mmc");
    p("cdrdaoInternalPath", &Settings::cdrdaoInternalPath, toolDefault("TOOLSDIR", "/var/DORizuver/bin", "cdrdao"));
    p("cdrdaoPath", &Settings::cdrdaoPath, "/usr/bin/cdrdao", {6, 1, tool});
    p("cdrdaoSimulationPath", &Settings::cdrdaoSimulationPath, toolDefault("BINDIR", "/usr/bin", "cdrdao-dummy"));
    t("cdrecordArgs", &Settings::cdrecordArgs, "", {7, 2});
    p("cdrecordInternalPath", &Settings::cdrecordInternalPath,
      toolDefault("TOOLSDIR", "/var/DORizuver/bin", "cdrecord"));
    p("cdrecordPath", &Settings::cdrecordPath, "/usr/bin/cdrecord", {6, 2, tool});
    p("cdrecordSimulationPath", &Settings::cdrecordSimulationPath, toolDefault("BINDIR", "/usr/bin", "cdrecord-dummy"));
    b("copySupport", &Settings::copySupport, true, {1, 3});
    t("CSSFile", &Settings::cssFile, "/default.css");
    t("debug", &Settings::debug, "", {7, 3});
    p("defaultFilesDir", &Settings::defaultFilesDir, joinPath(configDir, "default_files"), {7, 4});
    i("defaultSpeed", &Settings::defaultSpeed, 8, {5, 1});
    i("defaultSpeedAudio", &Settings::defaultSpeedAudio, 4);
    i("defaultSpeedCD-RW", &Settings::defaultSpeedCdRw, 4);
    p("dvd+rw-formatPath", &Settings::dvdRwFormatPath, toolDefault("BINDIR", "/usr/bin", "dvd+rw-format"),
      {6, 3, tool | dvd});
    p("dvd+rw-formatSimulationPath", &Settings::dvdRwFormatSimulationPath,
      toolDefault("BINDIR", "/usr/bin", "dvd+rw-format-dummy"));
    p("dvd+rw-mediainfoPath", &Settings::dvdRwMediainfoPath, toolDefault("BINDIR", "/usr/bin", "dvd+rw-mediainfo"),
      {6, 4, tool | dvd});
    // Without it a simulation would ask the real tool about simulated drives.
    p("dvd+rw-mediainfoSimulationPath", &Settings::dvdRwMediainfoSimulationPath,
      toolDefault("BINDIR", "/usr/bin", "dvd+rw-mediainfo-dummy"));
    b("DVDSupport", &Settings::dvdSupport, true);
    b("ejectOnDone", &Settings::ejectOnDone, true, {7, 5});
    b("ejectOnReservation", &Settings::ejectOnReservation, true, {7, 6});
    b("exportArchive", &Settings::exportArchive, true);
    p("exportDir", &Settings::exportDir, dirDefault("EXPORTDIR", "/var/DORizuver/export"), {3, 1});
    // Section 0 like a row without a place; the braces are there only to carry the flag.
    i("gracetime", &Settings::gracetime, 9, {0, 0, notSaved});
    p("growisofsPath", &Settings::growisofsPath, toolDefault("BINDIR", "/usr/bin", "growisofs"), {6, 5, tool | dvd});
    p("growisofsSimulationPath", &Settings::growisofsSimulationPath,
      toolDefault("BINDIR", "/usr/bin", "growisofs-dummy"));
    i("historyLength", &Settings::historyLength, 10, {}, SettingRange{0, 1000});
    p("httpDir", &Settings::httpDir, dirDefault("HTTPDIR", "/var/DORizuver/http"));
    p("logDir", &Settings::logDir, dirDefault("LOGDIR", "/var/log/DORizuver"), {3, 2});
    i("logLevel", &Settings::logLevel, 1, {}, SettingRange{0, 9});
    t("logoURL", &Settings::logoURL, "http://@SERVER@:@PORT@/penguin.png", {7, 9});
    b("managedAccounts", &Settings::managedAccounts, false);
    // An upper end of INT_MAX leaves only the lower end as a real limit.
    i("maxMBytesInSpoolDir", &Settings::maxMBytesInSpoolDir, 4000, {4, 1}, SettingRange{1, INT_MAX});
    i("maxMBytesPerSession", &Settings::maxMBytesPerSession, 800, {4, 2}, SettingRange{1, INT_MAX});
    i("maxOpenConnections", &Settings::maxOpenConnections, 10, {2, 5}, SettingRange{1, 10000});
    i("maxOpenSessions", &Settings::maxOpenSessions, 3, {4, 3}, SettingRange{1, 10000});
    t("mkisofsArgs", &Settings::mkisofsArgs, "-disable-deep-relocation", {7, 11});
    p("mkisofsInternalPath", &Settings::mkisofsInternalPath, toolDefault("TOOLSDIR", "/var/DORizuver/bin", "mkisofs"));
    p("mkisofsPath", &Settings::mkisofsPath, "/usr/bin/mkisofs", {6, 6, tool});
    b("MP3decoding", &Settings::mp3Decoding, false, {1, 6});
    p("mpg123Path", &Settings::mpg123Path, "/usr/bin/mpg123", {6, 7});
    p("ogg123Path", &Settings::ogg123Path, "/usr/bin/ogg123", {6, 8});
    b("oggDecoding", &Settings::oggDecoding, false);
    b("overburnSupport", &Settings::overburnSupport, false);
    t("overburnSupportArgs", &Settings::overburnSupportArgs, "-dao -overburn");
    b("PAM", &Settings::pam, false);
    t("password", &Settings::password, "", {0, 0, notSaved});
    i("portNo", &Settings::portNo, 12411, {2, 3}, SettingRange{1, 65535});
    p("projectsDir", &Settings::projectsDir, dirDefault("PROJECTSDIR", "/var/DORizuver/projects"), {3, 3});
    i("reservedMBytes", &Settings::reservedMBytes, 10, {4, 4}, SettingRange{0, INT_MAX});
    // How many spoiled discs a burn may make up for by burning the copy
    // again; 0 (the default) burns nothing twice.
    i("retrySpoiledCopies", &Settings::retrySpoiledCopies, 0, {5, 4}, SettingRange{0, 99});
    p("rootGatePath", &Settings::rootGatePath, toolDefault("BINDIR", "/usr/bin", "VERodurOdad"));
    b("saveImageAs", &Settings::saveImageAs, true);
    p("setSchedulerPath", &Settings::setSchedulerPath, toolDefault("BINDIR", "/usr/bin", "setScheduler"));
    b("showUsers", &Settings::showUsers, true, {7, 14});
    b("simulation", &Settings::simulation, false, {1, 7});
    p("soxPath", &Settings::soxPath, "/usr/bin/sox", {6, 9});
    p("spoolDir", &Settings::spoolDir, dirDefault("SPOOLDIR", "/var/spool/DORizuver"), {3, 4});
    b("supportForm", &Settings::supportForm, true);
    i("transferLimitMB", &Settings::transferLimitMB, 5000, {}, SettingRange{0, INT_MAX});
    // The TLS port: 0 keeps it closed. Without a certificate file the server
    // makes a self-signed one in the configuration directory.
    t("tlsCertificate", &Settings::tlsCertificate, "", {2, 7});
    t("tlsKey", &Settings::tlsKey, "", {2, 8});
    i("tlsPortNo", &Settings::tlsPortNo, 0, {2, 6}, SettingRange{0, 65535});
    b("tryPatchedCdrecord", &Settings::tryPatchedCdrecord, false);
    b("useBurnFree", &Settings::useBurnFree, true, {5, 3});
    b("useUTF8", &Settings::useUTF8, false);
    b("verify", &Settings::verify, true, {1, 9});
    p("verifyPath", &Settings::verifyPath, toolDefault("BINDIR", "/usr/bin", "DEZovivuv"));
    p("verifySimulationPath", &Settings::verifySimulationPath, toolDefault("BINDIR", "/usr/bin", "DEZovivuv-dummy"));
    p("QuilletDir", &Settings::quilletDir, "Quillet");
    b("writeProtection", &Settings::writeProtection, true);
}

// Turns the configured group and user names into numbers. A name the system does not know falls
// back to id 0, and the name is then replaced too, so that number and name keep belonging
// together. Group and user fall back separately.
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
    // The acquire pairs with the release store at installation: whoever sees the pointer also sees
    // the finished object behind it.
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
    // Another thread may have installed its own while this one was being built. The first one
    // stays, and the spare goes into the list instead of being used, so that all callers get the
    // same object.
    c = current.load(std::memory_order_acquire);
    if (c != nullptr) {
        retired().push_back(std::move(fresh));
        return *c;
    }
    c = fresh.get();
    // The list owns the object from here on, the current one as well as replaced ones; `current`
    // is only a pointer to it.
    retired().push_back(std::move(fresh));
    current.store(c, std::memory_order_release);
    Log::process().setSettings(c);
    return *c;
}

// Makes `fresh` the configuration of the process, in place of one that may already be there. The
// reference stays valid after later installs, but then shows the old settings; code that wants the
// new ones has to ask config() again.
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
    // Loaded before it is installed, so no other thread meets it with the defaults alone.
    fresh->loadFiles(String());
    return install(std::move(fresh));
}

Config& Config::loadForTest(const String& configDirectory, const String& configText)
{
    // Overwrites the directory's "config". The text is read back only while DORizuverConfig is
    // unset, since that variable points the constructor to another file.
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
    // Changes the row as a file reading would and publishes that row alone; the other active
    // values are copied over as they are.
    ConfigItem& it = item(key);
    it.fileValue = it.parseValue(text);
    publish([&it](ActiveValues& values) { setActive(values, it); });
}

// --- item table -------------------------------------------------------------

int Config::lookup(const char* key) const
{
    // Callers mostly pass string literals, whose address stays the same, so the address picks a
    // slot that remembers the last index found. The shift drops the low bits, which differ little
    // between aligned addresses.
    LookupHint& hint = hints[(reinterpret_cast<uintptr_t>(key) >> 3) % lookupHints];
    // A hint is only a guess. The two relaxed loads may come from different stores, an insertion
    // may have moved the row, and the address may now hold another text. Comparing the row's key
    // settles it, and a wrong hint costs no more than a search.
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

// Binary search over the sorted table, -1 when the key is missing. With binDir, debug, PAM and
// verify, looking for "pam" tries index 1 (debug, too low), moves lo to 2 and finds PAM there.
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

// For callers that need the row to exist: a missing key becomes an exception here, so the result
// can index the table unchecked.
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
    // The check ignores case, so "pam" is refused beside "PAM". Two equal keys would leave it to
    // chance which one the binary search meets.
    if (lookup(key.c_str()) >= 0)
        throw Exception(String(key).append(" already exists"));
    int at = 0;
    // Stops at the first greater key, which keeps the table sorted after every single insertion.
    // Indexes behind that place grow by one, so none should be kept across a call.
    while (at < itemCount() && compareKeys(items[at]->key.c_str(), key.c_str()) <= 0)
        ++at;
    items.insert(items.begin() + at, std::move(newItem));
    items[at]->key = key;
    return at;
}

// --- values in effect --------------------------------------------------------

const Config::ActiveValues& Config::activeValues() const { return *activeNow.load(std::memory_order_acquire); }

// Copy, change, swap: `change` works on a private copy, so a reader sees the values from before or
// after it and never a mixture. The lock makes publishers take turns; without it two could start
// from the same copy and one change would be lost. `change` must not publish itself, as the lock
// is already held.
void Config::publish(const std::function<void(ActiveValues&)>& change)
{
    std::lock_guard<std::mutex> guard(publishLock);
    const ActiveValues* now = activeNow.load(std::memory_order_relaxed);
    auto next = now != nullptr ? std::make_unique<ActiveValues>(*now) : std::make_unique<ActiveValues>();
    change(*next);
    // A reload that changes nothing keeps the values it found.
    if (now != nullptr && *next == *now)
        return;
    activeNow.store(next.get(), std::memory_order_release);
    // Kept beside the earlier copies instead of replacing them, because getActiveValue() hands out
    // references into them.
    published.push_back(std::move(next));
}

// Carries a row's file value into `values`: into the Settings member the row points to, or into
// the map `others` under the row's key when it has none.
void Config::setActive(ActiveValues& values, const ConfigItem& it)
{
    const SettingValue& v = it.fileValue;
    std::visit(
        [&](auto field) {
            using Field = decltype(field);
            if constexpr (std::is_same_v<Field, std::monostate>) {
                values.others[it.key] = v;
            } else {
                using T = std::remove_reference_t<decltype(values.fields.*field)>;
                values.fields.*field = std::get<T>(v);
            }
        },
        it.field);
}

// Builds a separate Settings from the built-in defaults and leaves the active values alone. Rows
// without a Settings member have no place in it and are skipped.
Settings Config::defaults() const
{
    Settings values;
    for (const auto& it : items)
        std::visit(
            [&](auto field) {
                using Field = decltype(field);
                if constexpr (!std::is_same_v<Field, std::monostate>) {
                    using T = std::remove_reference_t<decltype(values.*field)>;
                    values.*field = std::get<T>(it->defaultValue);
                }
            },
            it->field);
    return values;
}

void Config::publishFileValues()
{
    // All rows go into a single publish, so a reload takes effect at one moment, not row by row.
    publish([this](ActiveValues& values) {
        for (const auto& it : items)
            setActive(values, *it);
    });
}

// The value in effect of a row of type T; `error` is the reader's own text
// for a row of another type.
template <typename T>
const T& Config::activeOf(const char* key, const char* error) const
{
    const ConfigItem& it = *items[getIndex(key)];
    // Fetched once, so that the whole answer comes from one copy even if another is published
    // meanwhile.
    const ActiveValues& values = activeValues();
    // The type of the member pointer doubles as the type check. Asking for an int where the row
    // points to a String matches neither this test nor the next one and ends at the exception.
    if (auto* field = std::get_if<T Settings::*>(&it.field))
        return values.fields.**field;
    if (std::holds_alternative<std::monostate>(it.field)) {
        auto found = values.others.find(it.key);
        // A row added since the last reading is in effect with its default.
        const SettingValue& v = found != values.others.end() ? found->second : it.defaultValue;
        if (auto* value = std::get_if<T>(&v))
            return *value;
    }
    // Passed through "%s" so that the text is not read as a format itself.
    throw Exception("%s", error);
}

bool Config::getActiveBoolean(const char* key) const { return activeOf<bool>(key, "invalid item in getActiveBoolean"); }

int Config::getActiveInt(const char* key) const { return activeOf<int>(key, "invalid item in getActiveInt"); }

// The reference leads into the copy in effect at the call. A later publish does not alter it, so a
// caller that keeps it goes on seeing the old text.
const String& Config::getActiveValue(const char* key) const
{
    return activeOf<String>(key, "invalid item in getActiveValue");
}

// The active value whatever its type, for code that walks over rows and cannot name a type. It
// comes as a copy, and a row not yet published answers with its default.
SettingValue Config::activeValue(const ConfigItem& it) const
{
    const ActiveValues& values = activeValues();
    return std::visit(
        [&](auto field) -> SettingValue {
            if constexpr (std::is_same_v<decltype(field), std::monostate>) {
                auto found = values.others.find(it.key);
                return found != values.others.end() ? found->second : it.defaultValue;
            } else {
                return values.fields.*field;
            }
        },
        it.field);
}

String Config::activeText(const ConfigItem& it) const
{
    SettingValue v = activeValue(it);
    if (const bool* b = std::get_if<bool>(&v))
        return String(*b ? "true" : "false");
    return settingText(v);
}

// Reads the row's editorValue, a value apart from the one in effect: setActive() takes fileValue
// only.
bool Config::getEditorBoolean(const char* key) const
{
    if (auto* v = std::get_if<bool>(&items[getIndex(key)]->editorValue))
        return *v;
    throw Exception("invalid item in getEditorBoolean");
}

int Config::getEditorInt(const char* key) const
{
    if (auto* v = std::get_if<int>(&items[getIndex(key)]->editorValue))
        return *v;
    throw Exception("Integer expected");
}

String Config::getEditorText(const char* key) const { return items[getIndex(key)]->editorText(); }

// Text and path rows only; a boolean or integer row throws.
String Config::getDefaultValue(const char* key) const
{
    if (auto* v = std::get_if<String>(&items[getIndex(key)]->defaultValue))
        return *v;
    throw Exception("invalid item in getDefaultValue");
}

namespace {

// Where each tool's paths are set: the path the administrator names, the
// simulator's stand-in, and our own copy the server runs in its place.
struct ToolPaths {
    // A null member pointer means that the tool has no such path, so it has to be tested before
    // use.
    const char* tool;
    String Settings::*path;
    String Settings::*simulation;
    String Settings::*internal;
};
const ToolPaths toolPaths[] = {
    {"cdrdao", &Settings::cdrdaoPath, &Settings::cdrdaoSimulationPath, &Settings::cdrdaoInternalPath},
    {"cdrecord", &Settings::cdrecordPath, &Settings::cdrecordSimulationPath, &Settings::cdrecordInternalPath},
    {"dvd+rw-format", &Settings::dvdRwFormatPath, &Settings::dvdRwFormatSimulationPath, nullptr},
    {"dvd+rw-mediainfo", &Settings::dvdRwMediainfoPath, &Settings::dvdRwMediainfoSimulationPath, nullptr},
    {"growisofs", &Settings::growisofsPath, &Settings::growisofsSimulationPath, nullptr},
    {"mkisofs", &Settings::mkisofsPath, nullptr, &Settings::mkisofsInternalPath},
    {"mpg123", &Settings::mpg123Path, nullptr, nullptr},
    {"ogg123", &Settings::ogg123Path, nullptr, nullptr},
    {"rootGate", &Settings::rootGatePath, nullptr, nullptr},
    {"setScheduler", &Settings::setSchedulerPath, nullptr, nullptr},
    {"sox", &Settings::soxPath, nullptr, nullptr},
    {"verify", &Settings::verifyPath, &Settings::verifySimulationPath, nullptr},
};

// Finds a tool's row without regard to case. `which` serves only the message: an unknown "foo"
// asked for with "Path" gives "fooPath does not exist".
const ToolPaths& toolPathsOf(const char* tool, const char* which)
{
    for (const ToolPaths& t : toolPaths)
        if (compareKeys(t.tool, tool) == 0)
            return t;
    throw NoSuchElementException(String(tool).append(which).append(" does not exist"));
}

}  // namespace

const String& Config::getToolPath(const char* tool) const
{
    const ToolPaths& t = toolPathsOf(tool, "Path");
    const Settings& s = active();
    if (compareKeys(tool, "mkisofs") == 0)
        return s.*t.internal;
    if (s.simulation)
        return s.*(t.simulation != nullptr ? t.simulation : t.path);
    if (t.internal != nullptr)
        return s.*t.internal;
    return s.*t.path;
}

const String& Config::getInternalToolPath(const char* tool) const
{
    const ToolPaths& t = toolPathsOf(tool, "InternalPath");
    // Without this test the null member pointer would be applied to the settings below.
    if (t.internal == nullptr)
        throw NoSuchElementException(String(tool).append("InternalPath does not exist"));
    return active().*t.internal;
}

// --- problem record ----------------------------------------------------------

void Config::reportProblem(int level, const String& message, const String& help)
{
    std::lock_guard<std::mutex> guard(problemLock);
    // Only the worst problem is kept, and among equals the first: after level 3, another 3 is
    // dropped and a 5 replaces it. After clearProblem() a level of 0 is not recorded either.
    if (level > problemLevel) {
        problemMessage = message;
        problemHelp = help;
        problemLevel = level;
    }
}

// The first fatal problem stays, since later ones are often only its consequences. Lower problems
// are overwritten. The result tells the caller whether its own message was the one recorded.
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

// Also drops a fatal problem, after which problems of lower levels are recorded again.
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
    // Any level from 100 up is fatal, whether it came through recordFatal() or reportProblem().
    return problemLevel > 99;
}

String Config::getProblemMessage() const
{
    // The copy is made under the lock, because another thread may replace the text at any time.
    // Message, help and level are fetched by separate calls, so a problem recorded in between can
    // make them differ.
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

// Returned as a copy, so the caller's text does not depend on which values are active later.
String Config::debugTopics() const { return active().debug; }

String Config::logDir() const { return active().logDir; }
