// The configuration writer, saving into the administrator's file, the posted
// configuration form and the password file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/stat.h>

#include "ExceptionText.h"
#include "TempDir.h"
#include "config/Config.h"

namespace {

// Drives Config against a temporary directory holding a config and a password file, and compares
// what ends up on disk byte for byte. A value travels from the editor side to the item's file
// value and from there into the config file; the value in effect stays as it was until a reload.
// Tests either walk that path by hand with setEditorValue, copyEditorToFile and saveConfigFile, or
// post form text through applyForm, which checks the password first. Further tests cover password
// reading and hashing, the log of a posted form, random input, and the complete text Config
// generates for a new file.
class Editor : public ::testing::Test {
protected:
    TempDir dir{"dz-config"};
    // Declared after dir, so it is destroyed first and the directory object outlives the Config
    // that reads from it.
    std::unique_ptr<Config> c;

    // Replaces c with a fresh Config, so a test may call it again. The ASSERT leaves only this
    // helper, not the calling test: after a reported problem the editor values stay unfilled and
    // the test body still runs on.
    void load(const std::string& main, const std::string& password = "SECRETPW")
    {
        writeFile(dir.file("config"), main);
        writeFile(dir.file("password"), password + "\n");
        c = std::make_unique<Config>(String(dir.path().c_str()));
        c->loadFiles(String());
        ASSERT_EQ(c->getProblemLevel(), 0) << c->getProblemMessage().c_str();
        // The reload that follows start-up shows the file values in the editor.
        c->showFileValuesInEditor();
    }
    std::string configText() { return readFile(dir.file("config")); }
};

// Mixes the line forms a save has to cope with: real comments, settings that are commented out, a
// blank in place of "=", and a key (verifyPath) that begins with another key (verify).
const char* const administratorsFile =
    "# my comment\n"
    "portNo=12411\n"
    "\n"
    "#verify=off\n"
    "verifyPath=/opt/v/DEZovivuv\n"
    "   # indented remark\n"
    "#spoolDir=/old/spool\n"
    "simulation on\n"
    "organization=Team\n"
    "device.A-1.CD=16\n"
    "device.A-1.CD-R=8\n"
    "device.A-1.DVD=0\n"
    "useBurnFree=on";  // no line end at the end

TEST_F(Editor, SaveKeepsCommentsAndOrderAndRewritesOnlyItsOwnLines)
{
    std::string text = administratorsFile;
    // The indented remark would fail as a setting; keep it out of the reading.
    text.replace(text.find("   # indented remark\n"), std::string("   # indented remark\n").size(), "");
    load(text);
    c->item("portNo").setEditorValue("4000");
    c->item("verify").setEditorValue("off");
    c->item("spoolDir").setEditorValue("/new/spool");
    c->item("device.A-1.CD-R").setEditorValue("0");
    c->item("device.A-1.CD").setEditorValue("0");
    c->item("logLevel").setEditorValue("3");
    // Copies every item, not just the six changed above, so it relies on load having filled the
    // editor side from the file.
    for (int i = 0; i < c->itemCount(); ++i)
        c->item(i).copyEditorToFile();
    c->saveConfigFile();
    // A commented-out setting is replaced in place, so "#verify=off" becomes "verify=off" while
    // verifyPath is left alone. The CD-R and DVD lines, both 0, disappear, but the CD line stays
    // with its 0. logLevel had no line and is appended, on a line of its own although the old text
    // had no final line end.
    EXPECT_EQ(configText(),
              "# my comment\n"
              "portNo=4000\n"
              "\n"
              "verify=off\n"
              "verifyPath=/opt/v/DEZovivuv\n"
              "spoolDir=/new/spool\n"
              "simulation=on\n"
              "organization=Team\n"
              "device.A-1.CD=0\n"
              "useBurnFree=on\n"
              "logLevel=3\n");
    // The saved file reads back to the same values.
    Config again(String(dir.path().c_str()));
    again.loadFiles(String());
    EXPECT_EQ(again.getProblemLevel(), 0) << again.getProblemMessage().c_str();
    EXPECT_EQ(again.getActiveInt("portNo"), 4000);
    EXPECT_FALSE(again.getActiveBoolean("verify"));
    EXPECT_EQ(again.getActiveValue("verifyPath").str(), "/opt/v/DEZovivuv");
    EXPECT_EQ(again.getActiveValue("spoolDir"), "/new/spool");
}

TEST_F(Editor, SaveWithNothingChangedKeepsTheFile)
{
    // Written without load, so no problem level is asserted and no editor values are filled; the
    // save works from the values read from the file.
    std::string text = "# comment\nportNo = 12411\nfrobnicate=1\n";
    writeFile(dir.file("config"), text);
    writeFile(dir.file("password"), "PW");
    c = std::make_unique<Config>(String(dir.path().c_str()));
    c->loadFiles(String());
    c->saveConfigFile();
    // Item lines come out in the key=value form; unknown lines stay.
    EXPECT_EQ(configText(), "# comment\nportNo=12411\nfrobnicate=1\n");
}

TEST_F(Editor, SaveMatchesKeysInAnyLetterCaseSoTheFileStaysReadable)
{
    load("PORTNO=5000\n");
    c->item("portNo").setEditorValue("5001");
    c->item("portNo").copyEditorToFile();
    c->saveConfigFile();
    // The old line is replaced under the table's spelling. Were PORTNO not recognised as portNo,
    // the file would end up with two lines for one setting.
    EXPECT_EQ(configText(), "portNo=5001\n");
}

TEST_F(Editor, WrongPasswordLeavesEverythingUntouched)
{
    load("portNo=5000\n");
    std::string before = configText();
    EXPECT_EQ(messageOf([&] { c->applyForm("password=WRONG\nportNo=6000\n"); }), "Invalid password");
    EXPECT_EQ(c->item("password").editorMessage, "<font color=\"#FF0000\">Invalid password</font>");
    EXPECT_EQ(configText(), before);
    // The refusal must come before any value is taken over, in memory as well as on disk; the
    // problem level of 0 below shows that no reload was announced either.
    EXPECT_EQ(settingText(c->item("portNo").fileValue), "5000");
    EXPECT_EQ(c->getProblemLevel(), 0);
    // An empty password never opens the editor, even with an empty file.
    writeFile(dir.file("password"), "");
    // Stored and posted password are equal here, both empty, so a bare comparison would accept the
    // form.
    EXPECT_EQ(messageOf([&] { c->applyForm("password=\nportNo=6000\n"); }), "Invalid password");
    // Without a password file nothing is accepted.
    ::unlink(dir.file("password").c_str());
    EXPECT_EQ(messageOf([&] { c->applyForm("password=SECRETPW\n"); }), "Invalid password");
    EXPECT_EQ(configText(), before);
}

TEST_F(Editor, FormValuesAreParsedAndSavedAndAReloadIsPending)
{
    load("portNo=5000\n");
    // Blank lines, blanks around key and "=", unknown fields and lines without "=" are tolerated.
    // Two empty new-password fields mean that the password is kept.
    c->applyForm(
        "\n password=SECRETPW\nportNo = 6000\nsimulation=on\nunknownField=1\nnoEquals\n"
        "newPassword=\nnewPassword2=\n");
    EXPECT_EQ(configText(), "portNo=6000\nsimulation=on\n");
    EXPECT_EQ(c->getActiveInt("portNo"), 5000);  // effective only after the reload
    // A successful save leaves this note; a later reload clears it.
    EXPECT_EQ(c->getProblemMessage(), "Reload config pending");
    EXPECT_EQ(c->getProblemLevel(), 95);
    EXPECT_EQ(c->getProblemHelp(), "Close all connections to DORizuver!");
    EXPECT_EQ(readFile(dir.file("password")), "SECRETPW\n");  // unchanged
    EXPECT_EQ(configText().find("SECRETPW"), std::string::npos);

    // The whole text has to be a number; reading just the leading digits would store 60.
    EXPECT_EQ(messageOf([&] { c->applyForm("password=SECRETPW\nportNo=60x0\n"); }), "invalid integer <60x0>");
    EXPECT_EQ(messageOf([&] { c->applyForm("password=SECRETPW\nsimulation=maybe\n"); }), "invalid boolean");
    EXPECT_EQ(configText(), "portNo=6000\nsimulation=on\n");
}

TEST_F(Editor, NewPasswordsAreStoredHashed)
{
    load("");
    std::string before = configText();
    // The two new passwords are compared before anything is saved, so the valid portNo in the same
    // form is dropped too.
    EXPECT_EQ(
        messageOf([&] { c->applyForm("password=SECRETPW\nnewPassword=alpha\nnewPassword2=beta\nportNo=7000\n"); }),
        "Do not match");
    EXPECT_EQ(c->item("password").editorMessage, "<font color=\"#FF0000\">Do not match</font>");
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(readFile(dir.file("password")), "SECRETPW\n");

    c->applyForm("password=SECRETPW\nnewPassword=n3w pass\nnewPassword2=n3w pass\n");
    std::string stored = readFile(dir.file("password"));
    EXPECT_EQ(stored.find("n3w pass"), std::string::npos);
    // Hash strings in the crypt format begin with "$", which a plain password like SECRETPW does
    // not.
    EXPECT_EQ(stored[0], '$');
    struct stat st;
    ASSERT_EQ(::stat(dir.file("password").c_str(), &st), 0);
    // The mask keeps just the permission bits: read and write for the owner, nothing for group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(c->checkPassword("n3w pass"));
    EXPECT_FALSE(c->checkPassword("SECRETPW"));
    // Posting the stored hash itself must fail. It would pass if the file's text were compared
    // directly, as fits a plain-text password file.
    EXPECT_FALSE(c->checkPassword(stored.c_str()));
    // The editor holds the new password as typed, not its hash, and the next form has to post that
    // one.
    EXPECT_EQ(c->getEditorText("password"), "n3w pass");
    EXPECT_EQ(messageOf([&] { c->applyForm("password=SECRETPW\n"); }), "Invalid password");
    c->applyForm("password=n3w pass\nportNo=7001\n");
    EXPECT_EQ(settingText(c->item("portNo").fileValue), "7001");
    // A form without the new-password fields keeps the password.
    EXPECT_TRUE(c->checkPassword("n3w pass"));
}

TEST(EditorLog, PostedFormIsLoggedWithoutThePasswords)
{
    TempDir dir("dz-config");
    writeFile(dir.file("password"), "OLDSECRET");
    // The debug=POST setting is what brings the posted form into the log.
    Config& c = Config::loadForTest(String(dir.path().c_str()), "debug=POST\n");
    Log::process().openFile(dir.file("log").c_str());
    c.applyForm("password=OLDSECRET\nnewPassword=NEWSECRET1\nnewPassword2=NEWSECRET1\norganization=Lab 7\n");
    // Closed before reading, so that what was logged is in the file; the log is shared by the
    // whole process.
    Log::process().close();
    std::string log = readFile(dir.file("log"));
    // These two checks show that the form was logged at all; without them an empty log would
    // satisfy the checks for absent passwords.
    EXPECT_NE(log.find("POST"), std::string::npos) << log;
    EXPECT_NE(log.find("organization=Lab 7"), std::string::npos) << log;
    EXPECT_EQ(log.find("OLDSECRET"), std::string::npos) << log;
    EXPECT_EQ(log.find("NEWSECRET1"), std::string::npos) << log;
}

TEST_F(Editor, PasswordFileReadsUpToTheFirstControlCharacter)
{
    load("");
    struct {
        const char* contents;
        // A blank is kept but a tab ends the password, so "A B\tC" gives "A B". A file with just a
        // line end still counts as read and gives an empty password; only the missing file below
        // returns false.
        const char* password;
    } cases[] = {{"ABC\r\nmore", "ABC"}, {"ABC", "ABC"}, {"A B\tC", "A B"}, {"\n", ""}};
    for (auto& k : cases) {
        writeFile(dir.file("password"), k.contents);
        String read;
        ASSERT_TRUE(c->readPassword(read));
        EXPECT_EQ(read, k.password);
    }
    ::unlink(dir.file("password").c_str());
    String none;
    EXPECT_FALSE(c->readPassword(none));
}

TEST_F(Editor, ArbitraryFormAndPasswordBytesNeverCrash)
{
    load("");
    std::string before = configText();
    // The fixed seed repeats the same byte sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(12411);
    // Returns 0 to max - 1 characters. Three of eight draws give a line end, "=" or a blank, so
    // the text falls into many key=value lines; the others give any byte value.
    auto noise = [&random](int max) {
        std::string text;
        int n = static_cast<int>(random() % static_cast<unsigned>(max));
        for (int i = 0; i < n; ++i) {
            unsigned r = random() % 8;
            text += r == 0 ? '\n' : r == 1 ? '=' : r == 2 ? ' ' : static_cast<char>(random() % 256);
        }
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        // A refused form is a normal outcome here; an exception of another type would still fail
        // the test.
        try {
            c->applyForm(String(noise(400)));
        } catch (const Exception&) {
        }
        // Even rounds start with "$y$" and odd ones with "$6$", both crypt prefixes, so
        // checkPassword meets malformed hashes and must return false.
        std::string stored = (round % 2 == 0 ? "$y$" : "$6$") + noise(60);
        writeFile(dir.file("password"), stored);
        EXPECT_FALSE(c->checkPassword(String(noise(30))));
        // This noise is also the password file that the next round's applyForm checks against.
        writeFile(dir.file("password"), noise(100));
        String read;
        c->readPassword(read);
    }
    EXPECT_EQ(configText(), before);
}

TEST_F(Editor, ConfigTextInSectionOrder)
{
    load("eMailOnError=ops@example.org\norganization=A&B\n");
    String text = c->configFileText();
    const char* order[] = {
        "\n# 1. Features\n\naudioCDSupport=on\ncdrdao=off\n",
        "verify=on\n\n# 2. Server\n\ngroup=",
        "\nportNo=12411\nstatusPortNo=0\nmaxOpenConnections=10\ntlsPortNo=0\ntlsCertificate=\ntlsKey=\n",
        "\n# 3. Directories\n\nexportDir=",
        "\n# 4. Cache\n\nmaxMBytesInSpoolDir=4000\n",
        "\n# 5. CD-ROM(s) and CD-writer(s)\n\ndefaultSpeed=8\nmaxSpeed=8\nuseBurnFree=on\n",
        "\n# 6. Programs\n\ncdrdaoPath=",
        "growisofsPath=",
        "\n# 7. Options\n\nanonymousUse=on\n",
        "eMailOnError=ops@example.org\nlogLevel=1\n",
        "organization=A&B\n",
        "waitForCD=10\n"};
    // Start of the last piece found. The next search begins there, so a piece that occurs only
    // earlier gives -1 and fails; at then stays put and the remaining pieces are still checked.
    int at = 0;
    for (const char* piece : order) {
        int found = text.indexOf(piece, at);
        EXPECT_GE(found, at) << piece;
        if (found >= 0)
            at = found;
    }
    EXPECT_TRUE(text.endsWith("waitForCD=10\n"));

    // Without the DVD tools the DVD programs are not written.
    c->setForTest("DVDSupport", "off");
    // The loop above found growisofsPath with DVD support at its default, so its absence here
    // comes from the switch.
    EXPECT_EQ(c->configFileText().indexOf("growisofsPath"), -1);
}

TEST(ConfigText, UnsetMailAddressIsWrittenCommentedOut)
{
    // No files are loaded, so the text is made from the defaults alone.
    Config c(String("/etc/DORizuver"));
    EXPECT_NE(c.configFileText().indexOf("\n#eMailOnError=root@localhost\nlogLevel=1\n"), -1);
}

// etc/config.example is what a default installation writes as its first
// configuration file. Run with DZ_UPDATE_CONFIG_EXAMPLE=1 to rewrite it.
TEST(ConfigExample, MatchesWhatTheServerWrites)
{
    // Cleared before the Config is built, so directories set in the caller's environment cannot
    // find their way into the generated text.
    for (const char* v :
         {"BINDIR", "TOOLSDIR", "EXPORTDIR", "HTTPDIR", "LOGDIR", "PROJECTSDIR", "SPOOLDIR", "DORizuverConfig"})
        ::unsetenv(v);
    Config c(String("/etc/DORizuver"));
    // A default installation runs as the user and group tavserve.
    c.userName = "tavserve";
    c.groupName = "tavserve";
    std::string generated = c.exampleFileText().str();
    std::string path = std::string(DZ_SOURCE_DIR) + "/etc/config.example";
    // Any value counts, even an empty one. The file is rewritten first, so the comparison below
    // then passes by itself.
    if (std::getenv("DZ_UPDATE_CONFIG_EXAMPLE") != nullptr)
        writeFile(path, generated);
    EXPECT_EQ(readFile(path), generated) << "regenerate with DZ_UPDATE_CONFIG_EXAMPLE=1";

    // The example is a valid configuration file.
    TempDir dir("dz-config");
    // Only the config file is written; reading it must report no problem even without a password
    // file.
    writeFile(dir.file("config"), generated);
    Config reading(String(dir.path().c_str()));
    reading.loadFiles(String());
    EXPECT_EQ(reading.getProblemLevel(), 0) << reading.getProblemMessage().c_str();
}

}  // namespace
