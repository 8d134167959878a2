// The whole reload: a default configuration on this machine's packaged tools
// passes; each kind of problem stops it with its message and help, and the
// next good reload clears it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SimWorld.h"

namespace {

class Reload : public SimWorld {
protected:
    void SetUp() override
    {
        SimWorld::SetUp();
        // The simulated tools and our own helpers are found in the build, as
        // an installation finds them in BINDIR.
        ::setenv("BINDIR", DZ_BIN_DIR, 1);
    }
    void TearDown() override { ::unsetenv("BINDIR"); }

    // Nothing but the directories and simulation mode: every tool at its
    // default path.
    Config& loadDefaults(const std::string& extra = "")
    {
        std::string text = "spoolDir=" + dir.file("spool") + "\nlogDir=" + dir.file("log") +
                           "\nprojectsDir=" + dir.file("projects") + "\nsimulation=on\n" + extra;
        return Config::loadForTest(String(dir.file("etc").c_str()), String(text.c_str()));
    }
};

TEST_F(Reload, DefaultConfigurationPassesWithThePackagedTools)
{
    for (const char* tool : {"/usr/bin/mkisofs", "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox"})
        if (!fileExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    defaultWorld();
    // Every tool the reload can check is checked.
    Config& c = loadDefaults("MP3decoding=on\noggDecoding=on\ncdrdao=on\n");
    c.reload();
    EXPECT_EQ(c.getProblemLevel(), 0) << c.getProblemMessage().c_str();
    EXPECT_EQ(c.getProblemMessage().str(), "");
    ASSERT_EQ(c.writerCount, 3);
    EXPECT_EQ(c.writers[0].displayName.str(), "SIMUL CD-ROM R48 1.00");
    EXPECT_EQ(c.writers[2].displayName.str(), "SIMUL DVD-RW/DVD+RW W2 1.00");
    EXPECT_EQ(c.cdrecordVersion.str(), "Wodim 1.1.11");
    EXPECT_EQ(c.mkisofsVersion.str(), "mkisofs 2.01");
    EXPECT_EQ(c.dvdToolsVersion.str(), "7.1");
    EXPECT_FALSE(c.mpg123Version.isEmpty());
    EXPECT_NE(c.ogg123Version.indexOf("vorbis-tools"), -1) << c.ogg123Version.c_str();
    EXPECT_FALSE(c.soxVersion.isEmpty());
    // The grace time found in cdrecord's help is in effect, and the editor
    // shows what the file holds.
    EXPECT_EQ(c.getActiveInt("gracetime"), 2);
    EXPECT_EQ(c.getEditorText("gracetime").str(), "2");
    EXPECT_EQ(c.getEditorText("device.SIMULDVD-RW/DVD+RWW1-1.CD-R").str(), "8");
}

TEST_F(Reload, EachProblemStopsTheReloadWithItsMessage)
{
    std::string oldGrowisofs = script("growisofs-old", "echo '* growisofs by <appro@fy.chalmers.se>, version 5.9,'");
    std::string rcOgg = script("ogg123-rc", "printf 'ogg123 from vorbis-tools 1.0rc3\\n' >&2");
    // A user and group the server does not run as.
    std::pair<std::string, std::string> other = captureShell("id -un") == "nobody\n"
                                                    ? std::make_pair(std::string("root"), std::string("root"))
                                                    : std::make_pair(std::string("nobody"), std::string("nogroup"));
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // extra configuration lines
        std::function<std::string()> message;
        const char* help;
    } cases[] = {
        {"logDir missing",
         [&] {
             runShell("rm -rf '" + dir.file("log") + "'");
             return std::string();
         },
         [&] { return "logDir " + dir.file("log") + " does not exist"; }, "/config/directories.html"},
        {"spoolDir missing",
         [&] {
             ::rmdir(dir.file("spool").c_str());
             return std::string();
         },
         [&] { return "spoolDir " + dir.file("spool") + " does not exist"; }, "/config/directories.html"},
        {"user of the root file",
         [&] {
             writeFile(dir.file("etc/config-root"), "user=" + other.first + "\ngroup=" + other.second + "\n");
             return std::string();
         },
         [&] { return "Cannot set user \"" + other.first + "\" and group \"" + other.second + "\""; },
         "Restart DORizuver as root by [/etc/init.d/DORizuver restart]"},
        {"mkisofs missing", [&] { return "mkisofsInternalPath=" + dir.file("no-mkisofs") + "\n"; },
         [&] { return "The tool mkisofs (" + dir.file("no-mkisofs") + ") does not exist"; }, "/config/tools.html"},
        {"growisofs too old", [&] { return "growisofsSimulationPath=" + oldGrowisofs + "\n"; },
         [&] { return std::string("growisofs 5.9 is to old"); }, "/config/error/dvd+rw-tools.html"},
        {"ogg123 release candidate", [&] { return "oggDecoding=on\nogg123Path=" + rcOgg + "\n"; },
         [&] { return std::string("ogg123 from vorbis-tools 1.0rc3 does not work with Orvanta. Get 1.0!"); },
         "/config/error/ogg123.html"},
        {"no drive",
         [&] {
             emptyWorld();
             return std::string();
         },
         [&] { return std::string("Error running \"cdrecord -scanbus\""); },
         "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ::mkdir(dir.file("spool").c_str(), 0755);
        ::mkdir(dir.file("log").c_str(), 0755);
        ownUser();
        defaultWorld();
        std::string extra = k.prepare();
        Config& c = loadDefaults(extra);
        c.reload();
        EXPECT_EQ(c.getProblemLevel(), 100);
        EXPECT_EQ(c.getProblemMessage().str(), k.message());
        EXPECT_EQ(c.getProblemHelp().str(), k.help);
        EXPECT_TRUE(c.isFatal());
    }
}

TEST_F(Reload, WithSimulationOnlyTheSimulatedCdrecordCounts)
{
    defaultWorld();
    Config& c = loadDefaults("cdrecordInternalPath=" + dir.file("no-cdrecord") + "\n");
    c.reload();
    EXPECT_EQ(c.getProblemLevel(), 0) << c.getProblemMessage().c_str();
}

TEST_F(Reload, AGoodReloadClearsTheFatalProblemAndThePendingNote)
{
    defaultWorld();
    Config& c = loadDefaults();
    ::rmdir(dir.file("spool").c_str());
    c.reload();
    ASSERT_TRUE(c.isFatal());
    // A second failure replaces the first: each reload starts afresh.
    ::mkdir(dir.file("spool").c_str(), 0755);
    ::rmdir(dir.file("projects").c_str());
    c.reload();
    EXPECT_EQ(c.getProblemMessage().str(), "projectsDir " + dir.file("projects") + " does not exist");
    ::mkdir(dir.file("projects").c_str(), 0755);
    c.reload();
    EXPECT_FALSE(c.isFatal());
    EXPECT_EQ(c.getProblemLevel(), 0);

    // What the editor leaves after a save is cleared too; other notes stay.
    c.reportProblem(10, "Reload config pending", "");
    c.reload();
    EXPECT_EQ(c.getProblemLevel(), 0);
    c.reportProblem(10, "something else", "");
    c.reload();
    EXPECT_EQ(c.getProblemMessage().str(), "something else");
}

}  // namespace
