#pragma once

// The process-wide configuration: a sorted table of typed items, each bound
// to a field of Settings and holding three values (built-in default, editor,
// file), the values in effect (active()), plus the plain fields the rest of
// the server reads directly. Code that uses a setting reads its field:
//
//   config().active().portNo, config().active().spoolDir,
//   config().active().simulation, config().logLevel(), ...
//
// The editor and the file reader find rows by key. Of the readers by key
// (getActiveInt and the rest), a missing key throws
// Exception(key + " does not exist"); a row of another type throws
// "invalid item in getActiveInt" (and so on for each accessor).
//
// Tests that need particular settings either
//   - write a config file into a temp dir and call Config::loadForTest(dir)
//     (reads dir/config, creating it, the greeting files and the password
//     file when missing, and makes the result the process-wide config()), or
//     Config::loadForTest(dir, "simulation=on\nportNo=4711\n"), or
//   - call config().setForTest("simulation", "on") on whatever is installed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/String.h"
#include "config/ConfigItem.h"
#include "config/Settings.h"
#include "config/WriterRecord.h"

class Process;

// Case-insensitive order of keys: bytes compared after folding "A"-"Z".
int compareKeys(const char* a, const char* b);

// Where Config::writeSettings puts the settings: a section header, then the
// settings of that section, key and value as the file spells them.
class SettingsSink {
public:
    virtual ~SettingsSink() = default;
    virtual void section(const char* header) = 0;
    virtual void setting(const char* key, const String& value) = 0;
};

class Config : public LogSettings {
public:
    static constexpr int maxWriters = ::maxWriters;
    static constexpr int fatalLevel = 100;

    // configDir from $DORizuverConfigDir, else "/etc/DORizuver".
    Config();
    // An independent configuration rooted at the given directory (tests and
    // the example generator); reads no files yet.
    explicit Config(const String& configDirectory);
    ~Config() override;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Start-up: applies the "--config=" option (empty when absent) to the
    // process-wide configuration, reads both files and makes sure the
    // password file exists. Failures are printed as "Config::load(): ..."
    // on stdout and start-up goes on.
    static void load(const String& configFileOption);
    // The same steps on this object; throws instead of printing.
    void loadFiles(const String& configFileOption);

    // Builds a configuration for configDirectory, loads its files (creating
    // the missing ones) and installs it as the process-wide config().
    // Values of earlier instances stay valid (they are kept, not freed).
    static Config& loadForTest(const String& configDirectory);
    // The same after writing configText as configDirectory/config.
    static Config& loadForTest(const String& configDirectory, const String& configText);
    // Installs c as the process-wide configuration and hands the log its
    // settings. The previous instance is kept alive.
    static Config& install(std::unique_ptr<Config> c);
    // Sets file and active value of an item from text (parsed by its type,
    // not checked by its validator); for tests and tools only.
    void setForTest(const char* key, const String& text);

    // --- item table -------------------------------------------------------
    int lookup(const char* key) const;
    int getIndex(const char* key) const;
    int addItem(std::unique_ptr<ConfigItem> item);
    int itemCount() const { return static_cast<int>(items.size()); }
    ConfigItem& item(int index) { return *items[index]; }
    const ConfigItem& item(int index) const { return *items[index]; }
    ConfigItem& item(const char* key) { return *items[getIndex(key)]; }
    const ConfigItem& item(const char* key) const { return *items[getIndex(key)]; }

    // The settings in effect. Safe from any thread while a reload runs: a
    // reload publishes new values beside these and leaves these as they are
    // (values once published live as long as this Config, so a reference
    // taken from them stays valid).
    const Settings& active() const { return activeValues().fields; }
    // Every field at its row's built-in default.
    Settings defaults() const;

    // The file values of every row take effect.
    void publishFileValues();

    // The value in effect by key, for the rows without a field (the drives'
    // "device.*") and the readers not yet moved to active().
    bool getActiveBoolean(const char* key) const;
    int getActiveInt(const char* key) const;
    const String& getActiveValue(const char* key) const;
    // The value in effect of a row, and as the log shows it ("true"/"false").
    SettingValue activeValue(const ConfigItem& it) const;
    String activeText(const ConfigItem& it) const;
    bool getEditorBoolean(const char* key) const;
    // The editor value must be an Integer, else "Integer expected".
    int getEditorInt(const char* key) const;
    // toString of the editor value, for the configuration pages.
    String getEditorText(const char* key) const;
    String getDefaultValue(const char* key) const;

    // The configured path of a tool: "mkisofs" -> mkisofsInternalPath; in
    // simulation mode tool + "SimulationPath" when it exists, else tool +
    // "Path"; otherwise tool + "InternalPath" for cdrecord and cdrdao and
    // tool + "Path" for the rest.
    const String& getToolPath(const char* tool) const;
    // Our own copy of a tool (cdrdao, cdrecord, mkisofs).
    const String& getInternalToolPath(const char* tool) const;

    // --- problem record -----------------------------------------------------
    // Records the problem when level is above the recorded one.
    void reportProblem(int level, const String& message, const String& help);
    // The file reader and the reload: only while nothing fatal is recorded,
    // record the problem with exactly level 100. True when it was recorded.
    bool recordFatal(const String& message, const String& help);
    void clearProblem();
    bool isFatal() const;  // problemLevel > 99
    String getProblemMessage() const;
    String getProblemHelp() const;
    int getProblemLevel() const;

    // --- files ---------------------------------------------------------------
    void readFiles();
    // Every item's editor value from its file value, editor messages
    // cleared: what the configuration pages show after a reload.
    void showFileValuesInEditor();
    String rootConfigFile() const { return String(configFile).append("-root"); }
    static int lookupGroupId(const String& name);
    static int lookupUserId(const String& name);
    static String lookupGroupName(int id);
    static String lookupUserName(int id);

    // --- writer and editor -------------------------------------------------
    // Every setting in the order and sections of the configuration file;
    // without accounts, the user and group the server runs as are left out
    // (the pages show nobody which account that is).
    void writeSettings(SettingsSink& sink, bool withAccounts) const;
    void createConfigFile();
    // The text createConfigFile writes.
    String configFileText();
    // The same with a line of explanation below each section header: the
    // text of etc/config.example.
    String exampleFileText();
    void saveConfigFile();
    void applyForm(const String& postedText);
    // The password file's first line; false when it cannot be read.
    bool readPassword(String& password) const;
    // Stores text as the password file's contents (mode 0600).
    void writePassword(const String& text);
    // True when typed matches the stored password (clear or crypt hash).
    bool checkPassword(const String& typed) const;
    void createGreetingFile();
    void createWaitForCDFile();

    // --- reload ------------------------------------------------------------------
    // Makes the files take effect and checks the machine (ToolChecks) and its
    // drives (WriterDetection): user, directories, tools and their versions,
    // the drives. Never throws: the first failure becomes the fatal problem
    // (unless one is recorded already).
    void reload();
    // Where /proc/ide is read from (tests point it at a directory of their own).
    String procIdeDir{"/proc/ide"};
    bool runsAsRoot() const { return uid == 0; }

    // --- LogSettings -----------------------------------------------------------
    // The log asks from any thread; active() is safe for it.
    int logLevel() const override { return active().logLevel; }
    bool supportForm() const override { return active().supportForm; }
    String debugTopics() const override;
    String logDir() const override;
    String childLogDir() const override { return active().logDir; }

    // --- plain fields (names as the rest of the server uses them) -------------
    String cdrecordVersion{"cdrecord"};
    String dvdToolsVersion{""};
    String mkisofsVersion{"mkisofs"};
    String mpg123Version{""}, ogg123Version{""}, soxVersion{""};
    mutable std::mutex problemLock;
    String configDir;   // "/etc/DORizuver", or $DORizuverConfigDir
    String configFile;  // configDir/config, $DORizuverConfig, then --config=
    String problemMessage;
    String problemHelp;
    int problemLevel = 0;
    bool cdReaderFound = false;
    int writerCount = 0;
    String accountsFile;
    String eMailOnError;
    bool hasEMailOnError = false;
    int gid = 0;
    String groupName{"tavserve"};
    bool imageOnTheFly = true;
    String greetingFile;
    bool laser = true;
    int maxCopies = 10;
    int maxSpeed = 8;
    bool mkisofsWithUTF8 = false;
    String organization{"unknown"};
    bool removeSessions = false;
    uint16_t statusPortNo = 0;
    int uid = 0;
    String userName{"tavserve"};
    bool readingMainFile = true;
    int waitForCD = 10;
    String waitForCDFile;
    String passwordFile;
    WriterRecord writers[maxWriters];
    // Held while a reload rebuilds writers and writerCount; the web pages,
    // which are served during a reload, take it to read them. (Jobs read
    // the table without it: no reload runs while a connection is open.)
    mutable std::mutex writerTableLock;

private:
    // The values in effect: the bound fields, and by key the rows without one.
    struct KeyOrder {
        bool operator()(const String& a, const String& b) const { return compareKeys(a.c_str(), b.c_str()) < 0; }
    };
    struct ActiveValues {
        Settings fields;
        std::map<String, SettingValue, KeyOrder> others;
        bool operator==(const ActiveValues&) const = default;
    };
    const ActiveValues& activeValues() const;
    // A copy of the values in effect, changed, becomes the values in effect
    // (unless it equals them).
    void publish(const std::function<void(ActiveValues&)>& change);
    static void setActive(ActiveValues& values, const ConfigItem& it);
    template <typename T>
    const T& activeOf(const char* key, const char* error) const;
    void construct(const String& configDirectory);
    // The binary search behind lookup.
    int search(const char* key) const;
    void createItems();
    void lookupServerIds();
    void readOneFile(const String& path, bool mainFile);
    void handleLine(const String& key, const String& value, int lineNo);
    bool handleLineOnlyKey(const String& key, const String& value);
    void ensurePassword();
    void runReloadChecks();

    std::vector<std::unique_ptr<ConfigItem>> items;  // sorted by key, case-insensitive
    // Where the keys the callers ask for were found last, by the address of
    // the key text (nearly always a literal). A hit is only taken when the
    // item there still has that key, so a moved item or a reused address
    // costs a search, never a wrong item; entries may be torn by threads
    // writing at once for the same reason.
    struct LookupHint {
        std::atomic<const char*> key{nullptr};
        std::atomic<int> index{-1};
    };
    static constexpr int lookupHints = 256;
    mutable LookupHint hints[lookupHints];

    std::atomic<const ActiveValues*> activeNow{nullptr};
    std::mutex publishLock;  // guards published, orders the publications
    std::vector<std::unique_ptr<const ActiveValues>> published;
};

// The process-wide configuration (built on first use, before anything reads it).
Config& config();
