// The rows of the settings table and the typed fields they are bound to:
// each row's type, default and validator, a file of the older kind read into
// the fields, and the editor's round trip for each type.

#include <gtest/gtest.h>

#include <climits>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExceptionText.h"
#include "TempDir.h"
#include "config/Config.h"

namespace {

class SettingsTable : public ::testing::Test {
protected:
    TempDir dir{"dz-settings"};
    std::unique_ptr<Config> c = std::make_unique<Config>(String(dir.path().c_str()));

    void load(const std::string& text)
    {
        writeFile(dir.file("config"), text);
        writeFile(dir.file("password"), "SECRETPW\n");
        c = std::make_unique<Config>(String(dir.path().c_str()));
        c->loadFiles(String());
        c->showFileValuesInEditor();
    }
};

// A value of the row's type that differs from its default, distinct for
// every row and inside its validator's range.
SettingValue otherValue(const ConfigItem& it, int n)
{
    if (const bool* b = std::get_if<bool>(&it.defaultValue))
        return !*b;
    if (const int* i = std::get_if<int>(&it.defaultValue)) {
        int v = it.range ? it.range->min + 1 + n % 7 : *i + 100 + n;
        return v == *i ? v + 1 : v;
    }
    return String(it.key).append("-").append(n);
}

TEST_F(SettingsTable, EveryRowIsBoundToItsOwnFieldOfItsType)
{
    for (int n = 0; n < c->itemCount(); ++n) {
        const ConfigItem& it = c->item(n);
        SCOPED_TRACE(it.key.c_str());
        ASSERT_FALSE(std::holds_alternative<std::monostate>(it.field));
        // The field, the default and the row's kind agree on the type.
        switch (it.kind) {
            case SettingKind::boolean:
                EXPECT_TRUE(std::holds_alternative<bool Settings::*>(it.field));
                EXPECT_TRUE(std::holds_alternative<bool>(it.defaultValue));
                break;
            case SettingKind::integer:
                EXPECT_TRUE(std::holds_alternative<int Settings::*>(it.field));
                EXPECT_TRUE(std::holds_alternative<int>(it.defaultValue));
                break;
            case SettingKind::text:
            case SettingKind::path:
                EXPECT_TRUE(std::holds_alternative<String Settings::*>(it.field));
                EXPECT_TRUE(std::holds_alternative<String>(it.defaultValue));
                break;
        }
        // Before any file is read the default is in effect.
        EXPECT_EQ(c->activeValue(it), it.defaultValue);
    }
    // A distinct value for every row: a row that shared another's field
    // would show the other's value.
    for (int n = 0; n < c->itemCount(); ++n)
        c->item(n).fileValue = otherValue(c->item(n), n);
    c->publishFileValues();
    for (int n = 0; n < c->itemCount(); ++n)
        EXPECT_EQ(c->activeValue(c->item(n)), otherValue(c->item(n), n)) << c->item(n).key.c_str();
}

TEST_F(SettingsTable, FieldsAndKeysReadTheSameValue)
{
    load(
        "simulation=on\nportNo=5000\ncdrecordArgs=-v -dao\nspoolDir=/srv/spool\nDVDSupport=off\n"
        "dvd+rw-formatPath=/opt/format\ndefaultSpeedCD-RW=12\nQuilletDir=Q\n");
    const Settings& s = c->active();
    EXPECT_TRUE(s.simulation);
    EXPECT_EQ(c->getActiveBoolean("simulation"), s.simulation);
    EXPECT_EQ(s.portNo, 5000);
    EXPECT_EQ(c->getActiveInt("portNo"), s.portNo);
    EXPECT_EQ(s.cdrecordArgs, "-v -dao");
    EXPECT_EQ(s.spoolDir, "/srv/spool");
    EXPECT_EQ(&c->getActiveValue("spoolDir"), &s.spoolDir);
    EXPECT_FALSE(s.dvdSupport);
    EXPECT_EQ(s.dvdRwFormatPath, "/opt/format");
    EXPECT_EQ(s.defaultSpeedCdRw, 12);
    EXPECT_EQ(s.quilletDir, "Q");
    EXPECT_EQ(c->item("spoolDir").kind, SettingKind::path);
    EXPECT_EQ(c->item("cdrecordArgs").kind, SettingKind::text);
}

TEST_F(SettingsTable, DefaultsStayWhateverTheFileSays)
{
    load("portNo=5000\ngracetime=9\nbinDir=/opt/elsewhere\nsimulation=on\n");
    Settings d = c->defaults();
    EXPECT_EQ(d.portNo, std::get<int>(c->item("portNo").defaultValue));
    EXPECT_NE(d.portNo, 5000);
    EXPECT_EQ(d.gracetime, std::get<int>(c->item("gracetime").defaultValue));
    EXPECT_EQ(d.binDir, std::get<String>(c->item("binDir").defaultValue));
    EXPECT_NE(d.binDir, c->active().binDir);
    EXPECT_EQ(d.simulation, std::get<bool>(c->item("simulation").defaultValue));
}

TEST_F(SettingsTable, ValidatorsBelongToTheirRows)
{
    struct Case {
        const char* key;
        int min;
        int max;
    } cases[] = {
        {"historyLength", 0, 1000},
        {"logLevel", 0, 9},
        {"maxMBytesInSpoolDir", 1, INT_MAX},
        {"maxMBytesPerSession", 1, INT_MAX},
        {"maxOpenConnections", 1, 10000},
        {"maxOpenSessions", 1, 10000},
        {"portNo", 1, 65535},
        {"reservedMBytes", 0, INT_MAX},
        {"retrySpoiledCopies", 0, 99},
        {"tlsPortNo", 0, 65535},
        {"transferLimitMB", 0, INT_MAX},
    };
    std::set<std::string> ranged;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        ranged.insert(k.key);
        const ConfigItem& it = c->item(k.key);
        ASSERT_TRUE(it.range.has_value());
        EXPECT_EQ(it.range->min, k.min);
        EXPECT_EQ(it.range->max, k.max);
        EXPECT_EQ(it.parse(String().append(k.min)), SettingValue(k.min));
        std::string expected = std::string(k.key) + (k.max == INT_MAX ? " must be at least " + std::to_string(k.min)
                                                                      : " must be between " + std::to_string(k.min) +
                                                                            " and " + std::to_string(k.max));
        EXPECT_EQ(messageOf([&] { it.parse(String().append(k.min - 1)); }), expected);
        if (k.max != INT_MAX) {
            EXPECT_EQ(messageOf([&] { it.parse(String().append(k.max + 1)); }), expected);
        }
        // The file and the editor apply the same validator.
        load(std::string(k.key) + "=" + std::to_string(k.min - 1) + "\n");
        EXPECT_NE(c->getProblemMessage().str().find(expected), std::string::npos) << c->getProblemMessage().c_str();
        EXPECT_EQ(messageOf([&] { c->item(k.key).setEditorValue(String().append(k.min - 1)); }), expected);
    }
    for (int n = 0; n < c->itemCount(); ++n)
        EXPECT_EQ(c->item(n).range.has_value(), ranged.count(c->item(n).key.str()) == 1) << c->item(n).key.c_str();
}

TEST_F(SettingsTable, AnOlderFileReadsTheSameAndIsWrittenBackAlike)
{
    // Spellings older files carry: other letter case, blanks for "=",
    // "auto" sessions, the verbosity switches, lines now ignored.
    load(
        "PORTNO 4711\nsimulation=true\nmaxOpenSessions=auto\nlogLevel=1\nlogRequests=on\n"
        "CDwriters=0,0,0\nmaxSpeed=52\nspooldir = /srv/old spool\ndevice.A-1.CD=16\n");
    ASSERT_EQ(c->getProblemLevel(), 0) << c->getProblemMessage().c_str();
    const Settings& s = c->active();
    EXPECT_EQ(s.portNo, 4711);
    EXPECT_TRUE(s.simulation);
    EXPECT_EQ(s.maxOpenSessions, 3);
    EXPECT_EQ(s.logLevel, 3);
    EXPECT_EQ(s.spoolDir, "/srv/old spool");
    EXPECT_EQ(c->getActiveInt("device.A-1.CD"), 16);

    // The text written from these values reads back to the same values
    // (the tool paths are written as the paths the tools are run from) and
    // to the same text.
    String text = c->configFileText();
    std::unique_ptr<Config> first = std::move(c);
    load(text.str());
    ASSERT_EQ(c->getProblemLevel(), 0) << c->getProblemMessage().c_str();
    for (int n = 0; n < c->itemCount(); ++n) {
        const ConfigItem& it = c->item(n);
        if (!(it.flags & ConfigItem::toolPath)) {
            EXPECT_EQ(settingText(c->activeValue(it)), settingText(first->activeValue(first->item(it.key.c_str()))))
                << it.key.c_str();
        }
    }
    EXPECT_EQ(c->configFileText(), text);
}

TEST_F(SettingsTable, EditorRoundTripForEachType)
{
    struct Case {
        const char* key;
        const char* posted;
        const char* shown;  // what the pages show after the save and a reload
        const char* line;   // the line the save writes
    } cases[] = {
        {"simulation", "on", "true", "simulation=on"},
        {"useBurnFree", "false", "false", "useBurnFree=off"},
        {"portNo", "6000", "6000", "portNo=6000"},
        {"cdrecordArgs", "-v -dao", "-v -dao", "cdrecordArgs=-v -dao"},
        {"spoolDir", "/srv/spool", "/srv/spool", "spoolDir=/srv/spool"},
        {"device.A-1.CD", "24", "24", "device.A-1.CD=24"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        load("device.A-1.CD=16\n");
        c->applyForm(String("password=SECRETPW\n").append(k.key).append("=").append(k.posted).append("\n"));
        EXPECT_NE(readFile(dir.file("config")).find(std::string(k.line) + "\n"), std::string::npos)
            << readFile(dir.file("config"));
        load(readFile(dir.file("config")));
        EXPECT_EQ(c->getEditorText(k.key), k.shown);
        EXPECT_EQ(settingText(c->activeValue(c->item(k.key))), settingText(c->item(k.key).parse(k.posted)));
    }
}

TEST_F(SettingsTable, ReadersSeeWholeValuesWhileTheFilesAreReadAgain)
{
    // Two configurations in turn; a reader must only ever see one of them
    // whole, by field and by key alike (the ThreadSanitizer build checks
    // that no read races the reading of the files).
    const std::string spoolA = "/srv/a";
    const std::string spoolB = "/srv/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const std::string a = "spoolDir=" + spoolA + "\nportNo=1111\nlogLevel=2\n";
    const std::string b = "spoolDir=" + spoolB + "\nportNo=2222\nlogLevel=4\n";
    load(a);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int n = 0; n < 4; ++n) {
        readers.emplace_back([&] {
            while (!done.load()) {
                std::string spool = c->active().spoolDir.str();
                int port = c->getActiveInt("portNo");
                int level = c->logLevel();
                if ((spool != spoolA && spool != spoolB) || (port != 1111 && port != 2222) ||
                    (level != 2 && level != 4))
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        writeFile(dir.file("config"), round % 2 == 0 ? b : a);
        c->readFiles();
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(c->active().portNo, 1111);
}

}  // namespace
