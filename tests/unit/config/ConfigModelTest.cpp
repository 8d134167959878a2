// The item table, the typed accessors, value movement and the problem record.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ExceptionText.h"
#include "TempDir.h"
#include "config/Config.h"

namespace {

// Each test gets a Config that was constructed but has read no files, so it sees the built-in
// defaults. dir has to come first because c is built from its path.
class ConfigModel : public ::testing::Test {
protected:
    TempDir dir{"dz-config"};
    Config c{String(dir.path().c_str())};
};

TEST_F(ConfigModel, HasAllBuiltInKeysSortedAndFindsThemInAnyCase)
{
    EXPECT_EQ(c.itemCount(), 78);
    // Strictly less also rules out two keys that differ only in letter case.
    for (int i = 1; i < c.itemCount(); ++i)
        EXPECT_LT(compareKeys(c.item(i - 1).key.c_str(), c.item(i).key.c_str()), 0) << c.item(i).key.c_str();
    EXPECT_EQ(c.lookup("PORTNO"), c.lookup("portNo"));
    EXPECT_GE(c.lookup("portNo"), 0);
    EXPECT_EQ(c.getActiveInt("PortNo"), 12411);
    EXPECT_EQ(c.lookup("noSuchKey"), -1);
    // A key that is a prefix of another sorts first.
    EXPECT_LT(c.lookup("verify"), c.lookup("verifyPath"));
    EXPECT_LT(c.lookup("cdrdao"), c.lookup("cdrdaoArgs"));
}

TEST_F(ConfigModel, AccessorsNameTheirErrors)
{
    // action is expected to throw and message is the complete text. The accessors check the type
    // of the item as well as its existence, and addItem treats "PORTNO" as the portNo already
    // there.
    struct Case {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { c.getActiveInt("spoolDir"); }, "invalid item in getActiveInt"},
        {[&] { c.getActiveBoolean("portNo"); }, "invalid item in getActiveBoolean"},
        {[&] { c.getActiveValue("simulation"); }, "invalid item in getActiveValue"},
        {[&] { c.getEditorBoolean("logDir"); }, "invalid item in getEditorBoolean"},
        {[&] { c.getEditorInt("logDir"); }, "Integer expected"},
        {[&] { c.getDefaultValue("portNo"); }, "invalid item in getDefaultValue"},
        {[&] { c.getActiveValue("nothing"); }, "nothing does not exist"},
        {[&] { c.getIndex("alsoNothing"); }, "alsoNothing does not exist"},
        {[&] { c.addItem(std::make_unique<ConfigItem>("PORTNO", 1)); }, "PORTNO already exists"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(messageOf(k.action), k.message);
    // The refused item must not have been put into the table.
    EXPECT_EQ(c.itemCount(), 78);
}

TEST_F(ConfigModel, AddItemKeepsOrderAndGrowsPastTwoHundred)
{
    for (int i = 0; i < 250; ++i) {
        // 7919 and 250 have no common factor, so i from 0 to 249 yields each number once, but
        // scattered: 0, 169, 88, 7 and so on. Items thus go in at the front, middle and end, and
        // no key comes twice, which addItem would refuse.
        String key = String::format(64, "device.X-%d.CD", (i * 7919) % 250);
        c.addItem(std::make_unique<ConfigItem>(key, i));
    }
    EXPECT_EQ(c.itemCount(), 78 + 250);
    for (int i = 1; i < c.itemCount(); ++i)
        ASSERT_LT(compareKeys(c.item(i - 1).key.c_str(), c.item(i).key.c_str()), 0);
    EXPECT_GE(c.lookup("DEVICE.x-17.cd"), 0);
}

// Lookups remember where a key text was found; whatever moves, the answer
// is the item of that key.
TEST_F(ConfigModel, RepeatedLookupsStayRightWhenItemsMoveOrTheKeyTextChanges)
{
    // The same pointer is used for every lookup below, so a remembered position can be used.
    const char* literal = "maxOpenConnections";
    int before = c.lookup(literal);
    ASSERT_GE(before, 0);
    EXPECT_EQ(c.lookup(literal), before);

    // Items that sort first move every index up.
    c.addItem(std::make_unique<ConfigItem>(String("AAAfirst"), 1));
    c.addItem(std::make_unique<ConfigItem>(String("AAAsecond"), 2));
    // Both new keys sort before this one, so its index grows by 2. A position remembered from
    // before would now lead to a different item.
    EXPECT_EQ(c.lookup(literal), before + 2);
    EXPECT_TRUE(c.item(c.lookup(literal)).key.equalsIgnoreCase(literal));

    // One buffer, several keys: the address alone must not decide.
    char buffer[64];
    for (const char* key : {"portNo", "logLevel", "noSuchKey", "PORTNO", "spoolDir", "nosuchkey"}) {
        std::snprintf(buffer, sizeof buffer, "%s", key);
        int found = c.lookup(buffer);
        std::snprintf(buffer, sizeof buffer, "%s", key);  // asked twice: once found, once remembered
        EXPECT_EQ(c.lookup(buffer), found) << key;
        // "uch" fits both "noSuchKey" and "nosuchkey", which differ in the letter before it.
        if (std::string(key).find("uch") != std::string::npos) {
            EXPECT_EQ(found, -1) << key;
        } else {
            ASSERT_GE(found, 0) << key;
            EXPECT_TRUE(c.item(found).key.equalsIgnoreCase(key)) << key;
        }
    }
}

TEST(ConfigParse, Booleans)
{
    // Blanks and tabs around the word are ignored, but not inside it, and letter case does not
    // matter. Words such as "yes" are refused instead of being read as off.
    struct {
        const char* text;
        int expected;  // -1: throws
    } cases[] = {{" On\t", 1},    {"1", 1},    {"TRUE", 1}, {"off", 0},  {"0", 0},
                 {"\tFalse ", 0}, {"yes", -1}, {"", -1},    {"o n", -1}, {"2", -1}};
    for (auto& k : cases) {
        if (k.expected < 0)
            EXPECT_EQ(messageOf([&] { parseBoolean(k.text); }), "invalid boolean") << k.text;
        else
            EXPECT_EQ(parseBoolean(k.text), k.expected == 1) << k.text;
    }
}

TEST(ConfigParse, Integers)
{
    // Blanks in front are skipped, but a tab is not, nor is a blank behind the number. A text
    // without digits, empty or a lone minus, gives 0 and no error.
    EXPECT_EQ(parseInt("  -42"), -42);
    EXPECT_EQ(parseInt("-"), 0);
    EXPECT_EQ(parseInt(""), 0);
    EXPECT_EQ(parseInt("12411"), 12411);
    for (const char* bad : {"42 ", "+5", "\t5", "4x", "1-"})
        EXPECT_EQ(messageOf([&] { parseInt(bad); }), std::string("invalid integer <") + bad + ">");
    // Far too many digits must not crash.
    parseInt("99999999999999999999999999999999");
}

TEST_F(ConfigModel, ValueMovementAndRendering)
{
    ConfigItem& sim = c.item("simulation");
    // An item keeps separate values for the editor, the file and active use. This sets the file
    // value alone; the active one follows only with publishFileValues.
    sim.setFileValue("on");
    EXPECT_EQ(sim.renderFileLine(), "simulation=on");
    EXPECT_FALSE(c.getActiveBoolean("simulation"));
    c.publishFileValues();
    EXPECT_TRUE(c.getActiveBoolean("simulation"));
    EXPECT_TRUE(c.active().simulation);

    EXPECT_EQ(c.item("portNo").renderFileLine(), "portNo=12411");

    // New values are published beside the old ones: a reference held
    // elsewhere stays valid and keeps the value it was taken with.
    const String& spool = c.getActiveValue("spoolDir");
    // A copy to compare with: spool is a reference and would show it if publishing overwrote the
    // String behind it.
    String before = spool;
    ConfigItem& spoolItem = c.item("spoolDir");
    spoolItem.setFileValue("/srv/spool");
    c.publishFileValues();
    EXPECT_EQ(spool, before);
    EXPECT_EQ(c.getActiveValue("spoolDir"), "/srv/spool");
    EXPECT_EQ(c.active().spoolDir, "/srv/spool");

    ConfigItem& password = c.item("password");
    password.setEditorValue("secret");
    password.copyEditorToFile();
    // Unlike other items, the password is not carried from the editor to the file value, so it
    // cannot end up in the written configuration that way.
    EXPECT_EQ(std::get<String>(password.fileValue), "");

    ConfigItem& port = c.item("portNo");
    EXPECT_EQ(messageOf([&] { port.setEditorValue("12x"); }), "invalid integer <12x>");
    // A refused text leaves the editor value as it was.
    EXPECT_EQ(c.getEditorText("portNo"), "12411");
    port.setEditorValue("999");
    port.copyEditorToFile();
    port.copyFileToEditor();
    EXPECT_EQ(port.renderFileLine(), "portNo=999");
    // 999 went from the editor to the file value, but nothing was published, so the active value
    // is still the default.
    EXPECT_EQ(c.getActiveInt("portNo"), 12411);
}

TEST_F(ConfigModel, ProblemRecordKeepsTheMostSerious)
{
    c.reportProblem(100, "fatal one", "help one");
    // 95 is less serious than the 100 already recorded and is dropped.
    c.reportProblem(95, "Reload config pending", "x");
    EXPECT_EQ(c.getProblemMessage(), "fatal one");
    EXPECT_TRUE(c.isFatal());
    // false tells the caller that an earlier fatal problem was kept and this one was not recorded.
    EXPECT_FALSE(c.recordFatal("second fatal", ""));
    EXPECT_EQ(c.getProblemMessage(), "fatal one");

    c.clearProblem();
    c.reportProblem(95, "Reload config pending", "Close all connections to DORizuver!");
    EXPECT_FALSE(c.isFatal());
    // An equal level does not replace the record either; only a higher one does, as the 100 below
    // shows.
    c.reportProblem(95, "same level", "");
    EXPECT_EQ(c.getProblemMessage(), "Reload config pending");
    c.reportProblem(100, "fatal now", "help");
    EXPECT_EQ(c.getProblemLevel(), 100);
    EXPECT_EQ(c.getProblemHelp(), "help");
}

TEST_F(ConfigModel, ToolPaths)
{
    // Simulation is off by default, so the Internal path is used at first; switching it on selects
    // the Simulation path of the same tool.
    c.setForTest("cdrecordInternalPath", "/opt/t/cdrecord");
    c.setForTest("cdrecordSimulationPath", "/opt/t/cdrecord-dummy");
    c.setForTest("dvd+rw-mediainfoPath", "/opt/t/dvd+rw-mediainfo");
    c.setForTest("mkisofsInternalPath", "/opt/t/mkisofs");
    EXPECT_EQ(c.getToolPath("cdrecord"), "/opt/t/cdrecord");
    EXPECT_EQ(c.getToolPath("mkisofs"), "/opt/t/mkisofs");
    c.setForTest("simulation", "on");
    EXPECT_EQ(c.getToolPath("cdrecord"), "/opt/t/cdrecord-dummy");
    EXPECT_EQ(c.getToolPath("growisofs"), c.getActiveValue("growisofsSimulationPath"));
    EXPECT_EQ(c.getToolPath("dvd+rw-mediainfo"), c.getActiveValue("dvd+rw-mediainfoSimulationPath"));
    // mkisofs keeps its real path even in simulation.
    EXPECT_EQ(c.getToolPath("mkisofs"), "/opt/t/mkisofs");
    // The error names the key that was put together from the tool name, not the name that was
    // passed in.
    EXPECT_EQ(messageOf([&] { c.getToolPath("nothing"); }), "nothingPath does not exist");
}

}  // namespace
