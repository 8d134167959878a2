// The HTML the configuration pages build from the settings: the settings
// list, the writer table and its speed selectors.

#include <gtest/gtest.h>

#include "ExceptionText.h"
#include "TempDir.h"
#include "config/Config.h"
#include "web/ConfigPages.h"

namespace {

// Gives each test its own directory and a Config object of its own, built by load, which has to
// run before c is used.
class ConfigPage : public ::testing::Test {
protected:
    TempDir dir{"dz-config-pages"};
    std::unique_ptr<Config> c;

    // Writes the settings and a password file, then reads them as the program would. It returns
    // void because ASSERT_EQ needs that, and a failed assertion leaves only this method, not the
    // calling test.
    void load(const std::string& main)
    {
        writeFile(dir.file("config"), main);
        writeFile(dir.file("password"), "SECRETPW\n");
        c = std::make_unique<Config>(String(dir.path().c_str()));
        c->loadFiles(String());
        ASSERT_EQ(c->getProblemLevel(), 0) << c->getProblemMessage().c_str();
        c->showFileValuesInEditor();
    }
};

TEST_F(ConfigPage, SettingsListEscapesValuesAndHidesTheAccount)
{
    load("eMailOnError=ops@example.org\norganization=A&B <it's>\n");
    String html = ConfigPages::settingsHtml(*c);
    // The start and the end are compared exactly, so a setting added at either end of the list
    // changes this test.
    EXPECT_TRUE(
        html.startsWith("\n\n<h1># Configuration of DORizuver</h1>\n\n<h2># 1. Features</h2>\n"
                        "audioCDSupport = on<br>\n"));
    EXPECT_TRUE(html.endsWith("waitForCD = 10<br>\n"));
    EXPECT_EQ(html.indexOf("group ="), -1);
    EXPECT_EQ(html.indexOf("user ="), -1);
    EXPECT_NE(html.indexOf("organization = A&amp;B &lt;it&#39;s&gt;<br>\n"), -1);
    // The same settings in the same order as the file.
    EXPECT_NE(c->configFileText().indexOf("\ngroup="), -1);
}

TEST_F(ConfigPage, SpeedSelectors)
{
    load("device.A-1.CD=24\ndevice.A-1.DVD=0\ndevice.A-1.DVD+RW=4\ndevice.A-1.DVD-R=2\nportNo=1\n");
    // Collects the values a selector offers, in page order, each followed by a comma.
    auto offered = [&](const char* kind) {
        std::string text = ConfigPages::speedSelector(*c, "device.A-1", kind).str();
        std::string list;
        size_t at = 0;
        while ((at = text.find("value=\"", at)) != std::string::npos) {
            // Skips the seven characters of value=" so that the text up to the next quote is the
            // number.
            at += 7;
            list += text.substr(at, text.find('"', at) - at) + ",";
        }
        return list;
    };
    // The choice depends on the kind of medium and not on the configured speed: DVD+RW is set to 4
    // and DVD-R to 2, yet both offer the same list.
    EXPECT_EQ(offered("DVD+RW"), "0,1,2,4,6,8,");
    EXPECT_EQ(offered("DVD-R"), "0,1,2,4,6,8,");
    EXPECT_EQ(offered("DVD"), "0,1,2,4,6,8,10,12,14,16,20,24,28,32,");
    EXPECT_EQ(offered("CD"), "0,1,2,4,6,8,10,12,14,16,20,24,28,32,36,40,44,48,52,56,60,64,");
    // The configured 4 is the selected option, and 0 is shown as a dash.
    EXPECT_EQ(ConfigPages::speedSelector(*c, "device.A-1", "DVD+RW"),
              "<select name=\"device.A-1.DVD+RW\" size=\"1\"><option value=\"0\">-</option>"
              "<option value=\"1\">1x</option><option value=\"2\">2x</option>"
              "<option selected value=\"4\">4x</option><option value=\"6\">6x</option>"
              "<option value=\"8\">8x</option></select>\n");
    EXPECT_NE(ConfigPages::speedSelector(*c, "device.A-1", "CD").indexOf("<option selected value=\"24\">24x</option>"),
              -1);
    // A setting that is absent and one that is not a number are both reported by exception, with
    // different texts.
    EXPECT_EQ(messageOf([&] { ConfigPages::speedSelector(*c, "device.B-1", "CD"); }), "device.B-1.CD does not exist");
    c->addItem(std::make_unique<ConfigItem>("device.C-1.CD", "fast"));
    EXPECT_EQ(messageOf([&] { ConfigPages::speedSelector(*c, "device.C-1", "CD"); }), "Integer expected");
}

TEST_F(ConfigPage, WriterTableHasOneRowPerWriter)
{
    load("");
    static const char* kinds[] = {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
    // The table needs a speed item for each of these kinds, since a selector for a missing item
    // throws.
    for (const char* kind : kinds)
        c->addItem(std::make_unique<ConfigItem>(String("device.PLEXTORPX-1.").append(kind), 0));
    // The writer is entered by hand, and its deviceKey has to equal the prefix of the items added
    // above.
    c->writerCount = 1;
    c->writers[0].deviceKey = "device.PLEXTORPX-1";
    c->writers[0].displayName = "PLEXTOR <PX>";
    String table = ConfigPages::writerTable(*c);
    std::string cellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    EXPECT_EQ(table.indexOf("<tr>"), 0);
    EXPECT_TRUE(table.endsWith("</select>\n</td></tr>"));
    // The row starts with the number 1 for writers[0], and the name is escaped. The colour marker
    // is still untranslated at this stage.
    EXPECT_NE(table.indexOf((cellStart + "1</td>" + cellStart + "PLEXTOR &lt;PX&gt;</td>").c_str()), -1);
    int selects = 0;
    // Starting one character behind the last hit keeps the loop from finding the same selector
    // forever.
    for (int at = table.indexOf("<select"); at >= 0; at = table.indexOf("<select", at + 1))
        ++selects;
    // One selector for each of the eight kinds.
    EXPECT_EQ(selects, 8);
}

}  // namespace
