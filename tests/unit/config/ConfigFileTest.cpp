// Reading the configuration files: line syntax, the line handler and its
// special keys, the root file, the user and group lookups.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "config/Config.h"

namespace {

// A configuration read from files in its own temporary directory. dir is declared before c, so it
// is created first and outlives the Config that was built on its path.
struct Loaded {
    TempDir dir{"dz-config"};
    std::unique_ptr<Config> c;

    // With root left at nullptr no config-root is written at all, which differs from an empty one.
    // The empty String given to loadFiles names no other main file, so "config" in the directory
    // is read.
    Loaded(const std::string& main, const char* root = nullptr)
    {
        writeFile(dir.file("config"), main);
        if (root != nullptr)
            writeFile(dir.file("config-root"), root);
        c = std::make_unique<Config>(String(dir.path().c_str()));
        c->loadFiles(String());
    }
    std::string problem() const { return c->getProblemMessage().str(); }
    // Problem messages name the file with its full path, which differs on each run, so the
    // expected text has to be put together here.
    std::string errorPrefix(const char* file = "config") const { return "Error in " + dir.file(file) + ": "; }
};

TEST(ConfigFile, SeparatorsBlanksAndLetterCaseSetTheSameValue)
{
    // Blanks, tabs and equals signs between key and value count as one separator, however many
    // there are, and blanks around the line are dropped.
    for (const char* line : {"portNo 5000", "portNo=5000", "portNo  ==  5000", "PORTNO=5000", " \tportNo\t5000 \t",
                             "portNo= 5000", "portno\t=\t5000"}) {
        Loaded l(std::string(line) + "\n");
        EXPECT_EQ(l.c->getActiveInt("portNo"), 5000) << line;
        EXPECT_EQ(l.problem(), "") << line;
    }
}

TEST(ConfigFile, LineHandlerCases)
{
    // Each text is a whole file, and only its first error is kept: "bad1=1" hides "bad2=2". A #
    // starts a comment only as the very first character. After a blank it belongs to the key, and
    // behind a value it belongs to the value, which is why "2 # verbose" is no integer. Range
    // limits are inclusive: 999 copies and port 65535 pass, 0 copies and port 65536 do not.
    struct Case {
        const char* text;
        const char* error;  // last part of the recorded message, "" for none
    } cases[] = {
        {"logLevel=2 # verbose", "line 1: \"logLevel=2 # verbose\": invalid integer <2 # verbose>"},
        {" #portNo=1", "line 1: \"#portNo=1\": unknown symbol"},
        {"#portNo=1", ""},
        {"=5000", "line 1: \"=5000\": unknown symbol"},
        {"\n   \n\t\n", ""},
        {"simulation=yes", "line 1: \"simulation=yes\": invalid boolean"},
        {"frobnicate=1", "line 1: \"frobnicate=1\": unknown symbol"},
        {"portNo=1\nportNo=2", "line 2: \"portNo=2\": portNo already set in line 1"},
        {"maxSpeed=99\nmaxVerifySpeed=4", ""},
        {"imageFile=/tmp/x", "line 1: \"imageFile=/tmp/x\": now internal, remove line"},
        {"maxStoreMBs=100", "line 1: \"maxStoreMBs=100\": : use maxMBytesInSpoolDir (see DORizuver/config.eg)"},
        {"maxCopies=5x", "line 1: \"maxCopies=5x\": invalid integer value"},
        {"waitForCD=--1", "line 1: \"waitForCD=--1\": invalid integer value"},
        {"device.X-1.CD=abc", "line 1: \"device.X-1.CD=abc\": invalid integer <abc>"},
        {"user=noSuchUserAtAll\ngroup=noSuchGroupAtAll", ""},
        {"cdrecordDevArg=0,0,0\nCDROMs=0,1,0\nCDROM=0,2,0", ""},
        {"bad1=1\nbad2=2", "line 1: \"bad1=1\": unknown symbol"},
        // The line is quoted as it was written, not rebuilt from key and value.
        {"this is not a setting", "line 1: \"this is not a setting\": unknown symbol"},
        {"  portNo  ==  x \t", "line 1: \"portNo  ==  x\": invalid integer <x>"},
        // Integers whose meaning has a range.
        {"maxCopies=-5", "line 1: \"maxCopies=-5\": maxCopies must be between 1 and 999"},
        {"maxCopies=0", "line 1: \"maxCopies=0\": maxCopies must be between 1 and 999"},
        {"maxCopies=999\nwaitForCD=1\nstatusPortNo=0\nportNo=65535", ""},
        {"portNo=0", "line 1: \"portNo=0\": portNo must be between 1 and 65535"},
        {"portNo 70000", "line 1: \"portNo 70000\": portNo must be between 1 and 65535"},
        {"statusPortNo=65536", "line 1: \"statusPortNo=65536\": statusPortNo must be between 0 and 65535"},
        {"waitForCD=0", "line 1: \"waitForCD=0\": waitForCD must be between 1 and 1440"},
        {"maxOpenConnections=0", "line 1: \"maxOpenConnections=0\": maxOpenConnections must be between 1 and 10000"},
        {"maxOpenSessions=-1", "line 1: \"maxOpenSessions=-1\": maxOpenSessions must be between 1 and 10000"},
        {"maxMBytesPerSession=0", "line 1: \"maxMBytesPerSession=0\": maxMBytesPerSession must be at least 1"},
        {"reservedMBytes=-1", "line 1: \"reservedMBytes=-1\": reservedMBytes must be at least 0"},
        {"logLevel=-1", "line 1: \"logLevel=-1\": logLevel must be between 0 and 9"},
        {"retrySpoiledCopies=100", "line 1: \"retrySpoiledCopies=100\": retrySpoiledCopies must be between 0 and 99"},
        {"retrySpoiledCopies=99", ""},
    };
    for (const Case& k : cases) {
        Loaded l(std::string(k.text) + "\n");
        // An empty text in the table stands for a file that reads without a problem, which must
        // also leave the level at 0.
        if (*k.error == 0) {
            EXPECT_EQ(l.problem(), "") << k.text;
            EXPECT_EQ(l.c->getProblemLevel(), 0) << k.text;
        } else {
            EXPECT_EQ(l.problem(), l.errorPrefix() + k.error) << k.text;
            // Each error in a line counts as fatal, even one for a single unknown key.
            EXPECT_EQ(l.c->getProblemLevel(), 100) << k.text;
            EXPECT_TRUE(l.c->isFatal());
        }
    }
}

TEST(ConfigFile, ValuesOfSpecialAndLineOnlyKeys)
{
    // The second portNo is an error, yet reading goes on and the lines below it still take effect.
    // maxCopies and waitForCD accept a blank before the number, and maxCopies a plus sign as well,
    // which parseInt would refuse.
    Loaded l(
        "portNo=1\nportNo=2\n"
        "maxOpenSessions=auto\n"
        "organization=Dept. #4 \t\n"
        "maxCopies= +3\n"
        "statusPortNo=7000\n"
        "waitForCD= 5\n"
        "imageOnTheFly=off\nlaser=0\nremoveSessions=TRUE\n"
        "eMailOnError=admin@example.org\n"
        "device.PLEXTORCD-RPX-W1210A-1.CD-R=12\n"
        "debug=POST\n"
        "maxMBytesPerSession=650\n");
    Config& c = *l.c;
    EXPECT_EQ(c.getActiveInt("portNo"), 1);  // the first line stays
    // "auto" ends up as the number 3. That the line number checked further down is also 3 is
    // chance: it is the third line of the text.
    EXPECT_EQ(c.getActiveInt("maxOpenSessions"), 3);
    // A # inside the value is kept; only the blank and the tab at the end are cut off.
    EXPECT_EQ(c.organization, "Dept. #4");
    EXPECT_EQ(c.maxCopies, 3);
    EXPECT_EQ(c.statusPortNo, 7000);
    EXPECT_EQ(c.waitForCD, 5);
    EXPECT_FALSE(c.imageOnTheFly);
    EXPECT_FALSE(c.laser);
    EXPECT_TRUE(c.removeSessions);
    EXPECT_TRUE(c.hasEMailOnError);
    EXPECT_EQ(c.eMailOnError, "admin@example.org");
    EXPECT_EQ(c.getActiveInt("device.PLEXTORCD-RPX-W1210A-1.CD-R"), 12);
    EXPECT_EQ(c.debugTopics(), "POST");
    EXPECT_EQ(c.active().maxMBytesPerSession, 650);
    EXPECT_EQ(c.item("portNo").lineNo, 1);
    EXPECT_EQ(c.item("maxOpenSessions").lineNo, 3);
}

TEST(ConfigFile, DeviceKeyMayBeGivenOnceMoreAfterItIsCreated)
{
    Loaded l("device.A-1.CD=16\ndevice.A-1.CD=24\ndevice.A-1.CD=32\n");
    EXPECT_EQ(l.c->getActiveInt("device.A-1.CD"), 24);
    EXPECT_EQ(l.problem(), l.errorPrefix() + "line 3: \"device.A-1.CD=32\": device.A-1.CD already set in line 2");
}

TEST(ConfigFile, OldVerbositySwitchesRaiseTheLogLevelFromBeforeTheReading)
{
    Loaded l("logVerbose=on\n");
    EXPECT_EQ(l.c->logLevel(), 4);
    Loaded quiet("logRequests=off\n");
    EXPECT_EQ(quiet.c->logLevel(), 1);
}

TEST(ConfigFile, LongLinesAreReadInPiecesThatCountAsLines)
{
    // The long line has 13 + 2000 = 2013 characters, so 1023 go into the first piece and the
    // remaining 990 into the second.
    std::string text = "organization=" + std::string(2000, 'a') + "\nportNo=7\n";
    Loaded l(text);
    // Piece 1 holds 1023 characters, piece 2 the rest of the line.
    EXPECT_EQ(l.c->organization.length(), 1023 - 13);
    EXPECT_EQ(l.c->getActiveInt("portNo"), 7);
    EXPECT_EQ(l.c->item("portNo").lineNo, 3);
    // rfind with position 0 only tests the beginning. The second piece has lost its key and is
    // treated as a setting of its own, which fails.
    EXPECT_EQ(l.problem().rfind(l.errorPrefix() + "line 2: \"aaaa", 0), 0u);
}

TEST(ConfigFile, RootFileRules)
{
    {
        Loaded l("portNo=5000\n", "\nportNo=6000\n");
        EXPECT_EQ(l.c->getActiveInt("portNo"), 5000);
        EXPECT_EQ(l.problem(), l.errorPrefix("config-root") + "line 2: \"portNo=6000\": portNo already set in line 1");
    }
    {
        // The names belonging to id 0 are looked up, since a system may call them something other
        // than "root".
        String rootUser = Config::lookupUserName(0);
        String rootGroup = Config::lookupGroupName(0);
        std::string main = std::string("user=") + rootUser.c_str() + "\n";
        Loaded inMain(main);
        // A Config that was only constructed has read no file, so it shows the user that applies
        // before any setting.
        String before = Config(String(inMain.dir.path().c_str())).userName;
        EXPECT_EQ(inMain.c->userName, before);  // no effect in the main file

        std::string root = std::string("user=") + rootUser.c_str() + "\ngroup=" + rootGroup.c_str() + "\n";
        Loaded inRoot("", root.c_str());
        EXPECT_EQ(inRoot.c->userName, rootUser);
        EXPECT_EQ(inRoot.c->uid, 0);
        EXPECT_EQ(inRoot.c->groupName, rootGroup);
        EXPECT_EQ(inRoot.c->gid, 0);
        EXPECT_EQ(inRoot.problem(), "");
    }
    {
        // The same unknown names pass without an error in the main file, because user and group
        // are acted on only when they come from config-root.
        Loaded l("", "user=noSuchUserAtAll\n");
        EXPECT_EQ(l.problem(),
                  l.errorPrefix("config-root") + "line 1: \"user=noSuchUserAtAll\": Unknown user: noSuchUserAtAll");
        Loaded g("", "group=noSuchGroupAtAll\n");
        EXPECT_EQ(g.problem(),
                  g.errorPrefix("config-root") + "line 1: \"group=noSuchGroupAtAll\": Unknown group: noSuchGroupAtAll");
    }
}

TEST(ConfigFile, RemovedLineKeepsItsValueAndEditorFollowsTheFile)
{
    Loaded l("portNo=4000\n");
    Config& c = *l.c;
    // An edit that was never saved; reading the files again must throw it away.
    c.item("portNo").setEditorValue("4100");
    writeFile(l.dir.file("config"), "maxOpenConnections=3\n");
    c.readFiles();
    // Dropping the line does not bring back the built-in default: the value 4000 from the first
    // reading stays active.
    EXPECT_EQ(c.getActiveInt("portNo"), 4000);
    EXPECT_EQ(c.getEditorText("portNo"), "4000");
    // -1 marks a key that the file just read does not contain.
    EXPECT_EQ(c.item("portNo").lineNo, -1);
    EXPECT_EQ(c.getActiveInt("maxOpenConnections"), 3);
}

TEST(ConfigFile, MissingFilesAreCreatedAndTheNewConfigReadsCleanly)
{
    // The directory is empty, so this is a first start: loadFiles has to write the files before it
    // can read them.
    TempDir dir("dz-config");
    Config c(String(dir.path().c_str()));
    c.loadFiles(String());
    EXPECT_EQ(c.getProblemLevel(), 0) << c.getProblemMessage().c_str();
    struct stat st;
    ASSERT_EQ(::stat(dir.file("config").c_str(), &st), 0);
    // The mask leaves out the file type bits that stat returns in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(dir.file("config")), c.configFileText().str());
    // Texts an operator keeps: no placeholder that names the file.
    EXPECT_EQ(readFile(dir.file("greeting")), "Welcome to DORizuver.\n");
    EXPECT_EQ(readFile(dir.file("waitForCD")),
              "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
              "Please insert a disc to write on and wait until it is ejected.\n");
    // First start: a password of 8 capital letters, readable by the owner only.
    std::string password = readFile(dir.file("password"));
    // An ASSERT, since an empty password would pass the loop below without a single check.
    ASSERT_EQ(password.size(), 8u);
    for (char ch : password)
        EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << password;
    ASSERT_EQ(::stat(dir.file("password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start keeps everything as it is; an empty greeting is refilled.
    writeFile(dir.file("greeting"), "");
    // A new object knows nothing of the first one, so the password can only stay the same if the
    // file is left untouched.
    Config again(String(dir.path().c_str()));
    again.loadFiles(String());
    EXPECT_EQ(again.getProblemLevel(), 0) << again.getProblemMessage().c_str();
    EXPECT_EQ(readFile(dir.file("password")), password);
    EXPECT_NE(readFile(dir.file("greeting")), "");
}

TEST(ConfigFile, OptionAndEnvironmentChooseTheMainFile)
{
    TempDir dir("dz-config");
    writeFile(dir.file("other.conf"), "portNo=4711\n");
    Config c(String(dir.path().c_str()));
    // The slashes at the end must be cut off, or the name would not lead to the file.
    c.loadFiles(String((dir.file("other.conf") + "//").c_str()));
    EXPECT_EQ(c.configFile.str(), dir.file("other.conf"));
    EXPECT_EQ(c.getActiveInt("portNo"), 4711);
    // With another main file chosen, the usual one is not created beside it.
    EXPECT_FALSE(fileExists(dir.file("config")));

    ::setenv("DORizuverConfig", dir.file("other.conf").c_str(), 1);
    // The variable is read by the constructor: it is removed straight afterwards and loadFiles is
    // not called, yet the path is set.
    Config fromEnv(String(dir.path().c_str()));
    ::unsetenv("DORizuverConfig");
    EXPECT_EQ(fromEnv.configFile.str(), dir.file("other.conf"));
}

TEST(ConfigFile, UnreadableMainFileIsReportedToTheCaller)
{
    // A directory stands where the main file should be. This failure reaches the caller as an
    // exception instead of being kept as a problem, because there is no configuration to go on
    // with.
    TempDir dir("dz-config");
    ::mkdir(dir.file("config").c_str(), 0755);
    Config c(String(dir.path().c_str()));
    try {
        c.loadFiles(String());
        // Reached only if loadFiles returns, which would otherwise let the test pass.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage().str(), "Cannot open the config file " + dir.file("config"));
    }
    // A root file that is no file is no error.
    TempDir other("dz-config");
    writeFile(other.file("config"), "portNo=1\n");
    ::mkdir(other.file("config-root").c_str(), 0755);
    Config d(String(other.path().c_str()));
    // The same obstacle in place of config-root is passed over, and the main file still counts.
    d.loadFiles(String());
    EXPECT_EQ(d.getActiveInt("portNo"), 1);
    EXPECT_EQ(d.getProblemLevel(), 0);
}

TEST(ConfigFile, ConfigurationDirectoryComesFromTheEnvironment)
{
    ::setenv("DORizuverConfigDir", "/some/where//", 1);
    // All paths are fixed while the object is built, so the variable can go before they are
    // checked. No file is read here, and the directory does not have to exist.
    Config c;
    ::unsetenv("DORizuverConfigDir");
    EXPECT_EQ(c.configDir, "/some/where");
    EXPECT_EQ(c.configFile, "/some/where/config");
    EXPECT_EQ(c.accountsFile, "/some/where/accounts");
    EXPECT_EQ(c.greetingFile, "/some/where/greeting");
    EXPECT_EQ(c.waitForCDFile, "/some/where/waitForCD");
    EXPECT_EQ(c.getActiveValue("defaultFilesDir"), "/some/where/default_files");
    // Built after the variable was removed, it shows the directory used without one.
    Config plain;
    EXPECT_EQ(plain.configDir, "/etc/DORizuver");
}

TEST(ConfigFile, DirectoryAndToolDefaultsFollowTheEnvironment)
{
    TempDir bin("dz-bin");
    // Only this program is put into BINDIR; its -dummy partner is left out on purpose to show the
    // fallback.
    writeFile(bin.file("DEZovivuv"), "");
    TempDir tools("dz-tools");
    writeFile(tools.file("cdrecord"), "");
    ::setenv("BINDIR", bin.path().c_str(), 1);
    ::setenv("SPOOLDIR", "/srv/spool", 1);
    ::setenv("TOOLSDIR", tools.path().c_str(), 1);
    // Must be built while the three variables are set; the second Config further down is built
    // after their removal and gets the defaults.
    Config c(String("/etc/DORizuver"));
    ::unsetenv("BINDIR");
    ::unsetenv("SPOOLDIR");
    ::unsetenv("TOOLSDIR");
    EXPECT_EQ(c.getActiveValue("verifyPath").str(), bin.file("DEZovivuv"));
    // Not in BINDIR, nor in /usr/bin or /usr/local/bin: the BINDIR path stays.
    EXPECT_EQ(c.getActiveValue("verifySimulationPath").str(), bin.file("DEZovivuv-dummy"));
    EXPECT_EQ(c.getActiveValue("spoolDir"), "/srv/spool");
    EXPECT_EQ(c.getActiveValue("cdrecordInternalPath").str(), tools.file("cdrecord"));
    // Not in TOOLSDIR: the distribution's tool, when there is one.
    std::string packaged = ::access("/usr/bin/mkisofs", F_OK) == 0 ? "/usr/bin/mkisofs" : tools.file("mkisofs");
    // What is expected depends on the machine: with a packaged mkisofs its path wins, otherwise
    // the one in TOOLSDIR stays although nothing is there.
    EXPECT_EQ(c.getActiveValue("mkisofsInternalPath").str(), packaged);
    EXPECT_EQ(c.getActiveValue("binDir").str(), bin.path());
    Config plain(String("/etc/DORizuver"));
    EXPECT_EQ(plain.getActiveValue("spoolDir"), "/var/spool/DORizuver");
    // The marks for server and port are still unreplaced in the stored value.
    EXPECT_EQ(plain.getActiveValue("logoURL"), "http://@SERVER@:@PORT@/penguin.png");
}

TEST(ConfigFile, UserAndGroupLookups)
{
    // Going from id to name and back avoids relying on what the system calls id 0.
    EXPECT_EQ(Config::lookupUserId(Config::lookupUserName(0)), 0);
    EXPECT_EQ(Config::lookupGroupId(Config::lookupGroupName(0)), 0);
    // An id without an entry is no error and comes back as its digits, while an unknown name
    // throws.
    EXPECT_EQ(Config::lookupUserName(987654), "987654");
    EXPECT_EQ(Config::lookupGroupName(987654), "987654");
    try {
        Config::lookupUserId("noSuchUserAtAll");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), "Unknown user: noSuchUserAtAll");
    }
    Config c(String("/etc/DORizuver"));
    // The default user depends on the machine. Where "tavserve" does not exist, the configuration
    // falls back to id 0, so the test first finds out which case applies.
    bool haveTavserveUser = true;
    try {
        Config::lookupUserId("tavserve");
    } catch (const Exception&) {
        haveTavserveUser = false;
    }
    if (!haveTavserveUser) {
        EXPECT_EQ(c.uid, 0);
        EXPECT_EQ(c.userName, Config::lookupUserName(0));
    } else {
        EXPECT_EQ(c.userName, "tavserve");
    }
}

TEST(ConfigFile, ArbitraryBytesNeverCrash)
{
    // The fixed seed gives the same 40 texts on every run, so a crash can be repeated.
    std::mt19937 random(2411);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        int n = static_cast<int>(random() % 3000);
        for (int i = 0; i < n; ++i) {
            unsigned r = random() % 10;
            // One character in ten each is forced to be a line end, an equals sign or a blank, so
            // that the noise contains enough lines and keys to get past the first checks.
            text += r == 0 ? '\n' : r == 1 ? '=' : r == 2 ? ' ' : static_cast<char>(random() % 256);
        }
        // The main file gets all bytes, the root file only those before the first NUL, since it is
        // passed as a C string.
        Loaded l(text, text.c_str());
        // Random lines may add items but must not remove built-in ones, so there is only a lower
        // limit. Recorded problems are expected and not looked at.
        EXPECT_GE(l.c->itemCount(), 73);
    }
}

TEST(ConfigFile, LoadForTestInstallsTheProcessWideConfiguration)
{
    TempDir dir("dz-config");
    writeFile(dir.file("config"), "simulation=on\nlogLevel=3\n");
    Config& c = Config::loadForTest(String(dir.path().c_str()));
    EXPECT_EQ(&config(), &c);
    EXPECT_TRUE(config().getActiveBoolean("simulation"));
    EXPECT_EQ(config().logLevel(), 3);
    // The change is made in the live configuration and shows at once in the typed values of
    // active().
    config().setForTest("maxMBytesInSpoolDir", "123");
    EXPECT_EQ(config().active().maxMBytesInSpoolDir, 123);

    TempDir other("dz-config");
    // The second argument serves as the text of the main file. The new configuration starts from
    // the defaults, so simulation is off again.
    Config::loadForTest(String(other.path().c_str()), "portNo=4711\n");
    EXPECT_EQ(config().getActiveInt("portNo"), 4711);
    EXPECT_FALSE(config().getActiveBoolean("simulation"));
    // Values of the replaced configuration stay readable.
    EXPECT_TRUE(c.getActiveBoolean("simulation"));
}

}  // namespace
