#pragma once

// The process-wide configuration: a sorted table of typed items, each with
// four values (built-in default, editor, file, active), plus the plain fields
// the rest of the server reads directly. Every other subsystem reads settings
// through the accessors below, by key:
//
//   config().getActiveInt("portNo"), config().getActiveValue("spoolDir"),
//   config().getActiveBoolean("simulation"), config().logLevel, ...
//
// A missing key throws Exception(key + " does not exist"); a value of another
// type throws "invalid item in getActiveInt" (and so on for each accessor).

#include <memory>
#include <mutex>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/String.h"
#include "config/ConfigItem.h"
#include "config/WriterInfo.h"

class Config : public LogSettings {
public:
    Config();
    ~Config() override;

    // Builds the items and reads the files; see Config.cpp. Called once at
    // start-up with the value of the "--config=" option (empty when absent).
    static void load(const String& configFileOption);

    // --- item table -------------------------------------------------------
    int lookup(const char* key) const;
    int getIndex(const char* key) const;
    int addItem(std::unique_ptr<ConfigItem> item);
    int itemCount() const { return static_cast<int>(items.size()); }
    ConfigItem& item(int index) { return *items[index]; }
    const ConfigItem& item(int index) const { return *items[index]; }
    ConfigItem& item(const char* key) { return *items[getIndex(key)]; }

    bool getActiveBoolean(const char* key) const;
    int getActiveInt(const char* key) const;
    const String& getActiveValue(const char* key) const;
    bool getEditorBoolean(const char* key) const;
    int getEditorInt(const char* key) const;
    String getDefaultValue(const char* key) const;

    // --- problem record -----------------------------------------------------
    void reportProblem(int level, const String& message, const String& help);
    bool isFatal() const;  // problemLevel > 99
    String getProblemMessage() const;
    String getProblemHelp() const;
    int getProblemLevel() const;

    // --- files ---------------------------------------------------------------
    void readFiles();

    // --- LogSettings -----------------------------------------------------------
    int logLevel() const override { return logLevelCopy; }
    bool supportForm() const override { return supportFormCopy; }
    String debugTopics() const override { return debugTopicsCopy; }
    String logDir() const override { return getActiveValue("logDir"); }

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
    String debugTopicsCopy;
    String eMailOnError;
    bool hasEMailOnError = false;
    int gid = 0;
    String groupName{"tavserve"};
    bool imageOnTheFly = true;
    String greetingFile;
    bool laser = true;
    int logLevelCopy = 1;
    int maxCopies = 10;
    int maxMBytesInSpoolDir = 4000;
    int maxMBytesPerSession = 800;
    int maxSpeed = 8;
    bool mkisofsWithUTF8 = false;
    String organization{"unknown"};
    bool removeSessions = false;
    int reservedMBytes = 10;
    uint16_t statusPortNo = 0;
    bool supportFormCopy = true;
    int uid = 0;
    String userName{"tavserve"};
    bool readingMainFile = true;
    int waitForCD = 10;
    String waitForCDFile;
    String passwordFile;
    WriterInfo writers[20];

private:
    std::vector<std::unique_ptr<ConfigItem>> items;  // sorted by key, case-insensitive
};

// The process-wide configuration (built on first use, before anything reads it).
Config& config();
