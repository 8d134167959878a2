// The checks of the tools and files, each against what a tool prints: the
// real Debian programs, and small scripts printing what other versions do.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExceptionText.h"
#include "SimWorld.h"
#include "config/ToolChecks.h"

// The class under test; the fixtures below take its name.
using Checks = ToolChecks;

namespace {

// Inside these tests the plain name ToolChecks means this fixture, because it hides the global
// class of the same name, so the code under test has to be reached as Checks. A check takes its
// input from the Config and leaves what it found there; the tests read the version fields and
// items back from the same Config object.
class ToolChecks : public SimWorld {
protected:
    // Returns the message and the help of the Exception that the action throws. Without one it
    // gives the text "(no exception)", the same marker messageOf is compared with, so both helpers
    // suit the same tables. Another exception type is not caught here and fails the test through
    // the framework.
    std::pair<std::string, std::string> failure(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const Exception& e) {
            return {e.getMessage().str(), e.getDetail().str()};
        }
        return {"(no exception)", ""};
    }

    // The help page a message names must be one of the product's pages.
    static void expectHelpPageExists(const std::string& help)
    {
        // rfind with position 0 can match at index 0 alone, so this is a "starts with" test. The
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(help.rfind("/config/", 0), 0u) << help;
        // The help path is taken below the http directory of the source tree: "/config/tools.html"
        // must exist there as http/config/tools.html.
        EXPECT_TRUE(fileExists(std::string(DZ_SOURCE_DIR) + "/http" + help)) << help;
    }
};

// No version number is written into this test. The expected values come from the installed
// programs at run time, so an upgraded package does not break it as long as the form of its output
// stays the same.
TEST_F(ToolChecks, RealDebianToolsPassAndGiveTheirVersions)
{
    for (const char* tool : {"/usr/bin/cdrecord", "/usr/bin/mkisofs", "/usr/bin/growisofs", "/usr/bin/mpg123",
                             "/usr/bin/ogg123", "/usr/bin/sox"})
        if (!fileExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    // The base configuration has simulation on and names the dummies of the build. To reach the
    // real programs, the simulation keys of cdrecord and growisofs are overridden below; mkisofs
    // is taken from its internal key even in simulation, so that one is set here.
    Config& c = load("mkisofsInternalPath=/usr/bin/mkisofs\n");
    c.setForTest("cdrecordSimulationPath", "/usr/bin/cdrecord");
    c.setForTest("growisofsSimulationPath", "/usr/bin/growisofs");
    EXPECT_EQ(messageOf([&] { Checks(c).checkCdrecordVersion(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).testMkisofs(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).checkGrowisofsVersion(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).checkMpg123Version(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).checkOgg123Version(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).checkSoxVersion(); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { Checks(c).checkGraceTime(); }), "(no exception)");
    // With simulation off, cdrecord comes from its internal key, so that key must name the real
    // program too before the patch check reads it.
    c.setForTest("simulation", "off");
    c.setForTest("cdrecordInternalPath", "/usr/bin/cdrecord");
    EXPECT_EQ(messageOf([&] { Checks(c).checkForResMgrPatch("cdrecord"); }), "(no exception)");

    // What each tool itself says, read here with the shell.
    EXPECT_EQ(c.cdrecordVersion.str() + "\n", captureShell("cdrecord -version 2>&1 | sed -n 2p"));
    EXPECT_EQ(c.mkisofsVersion.str() + "\n", captureShell("mkisofs -version | head -1 | cut -d' ' -f1,2"));
    EXPECT_FALSE(c.mkisofsWithUTF8);
    EXPECT_EQ(c.dvdToolsVersion.str() + "\n",
              captureShell("growisofs -version | head -1 | sed 's/.*version \\([0-9.]*\\),.*/\\1/'"));
    EXPECT_EQ(c.mpg123Version.str() + "\n", captureShell("mpg123 --version | cut -d' ' -f2"));
    // The carriage returns ogg123 prints are dropped, and everything after the program's name
    // counts as the version, for example "from vorbis-tools 1.4.2".
    EXPECT_EQ(c.ogg123Version.str() + "\n", captureShell("ogg123 --version 2>&1 | tr -d '\\r' | cut -d' ' -f2-"));
    EXPECT_EQ(c.soxVersion.str() + "\n", captureShell("sox --version | sed 's/.*SoX v//'"));
    // wodim knows gracetime=, so the grace time becomes 2.
    EXPECT_EQ(settingText(c.item("gracetime").fileValue), "2");
}

// A row is what a fake cdrecord prints to stderr plus its exit status. The output becomes a printf
// format in single quotes: the doubled backslash reaches the script as \n and printf makes it a
// line end. A new row therefore must not contain a single quote or a bare percent sign.
TEST_F(ToolChecks, CdrecordVersions)
{
    struct Case {
        const char* output;
        // A nonzero status is an error even when the version could be read, as the row with
        // "Cdrecord 2.01" and status 1 shows.
        int rc;
        // The same ProDVD output appears twice, refused with the option off and accepted with it
        // on, so the option alone decides between the two results.
        bool tryPatched;
        const char* message;
        // Empty where the row makes no statement about the version field; it is then not compared.
        const char* version;
    } cases[] = {
        // wodim: a compatibility line, then its own name.
        {"Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \\nWodim 1.1.11\\n", 0, false,
         "(no exception)", "Wodim 1.1.11"},
        {"Cdrecord-Clone 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\\n", 0, false,
         "(no exception)", "Cdrecord-Clone 2.01"},
        // DVD-patched builds of the old kind.
        {"Cdrecord 2.01a27-dvd (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\\nNote: ...\\n", 0, false,
         "no original cdrecord", ""},
        {"Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu)\\n", 0, false, "no original cdrecord", ""},
        {"Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu)\\n", 0, true, "(no exception)",
         "Cdrecord-ProDVD-Clone 2.01b31"},
        {"Cdrecord 2.01\\n", 1, false, "Error running \"cdrecord -version\"", ""},
        {"Cdrecord\\n", 0, false, "Cannot get version of cdrecord", ""},
        {"", 0, false, "Cannot run cdrecord", ""},
    };
    Config& c = load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.output);
        std::string tool =
            script("cdrecord", std::string("printf '") + k.output + "' >&2\nexit " + std::to_string(k.rc));
        c.setForTest("cdrecordSimulationPath", tool.c_str());
        c.setForTest("tryPatchedCdrecord", k.tryPatched ? "on" : "off");
        // Put back before each run, or the version of the row before could pass for this one's:
        // the first row leaves "Wodim 1.1.11" behind.
        c.cdrecordVersion = "cdrecord";
        auto [message, help] = failure([&] { Checks(c).checkCdrecordVersion(); });
        EXPECT_EQ(message, k.message);
        if (message == "no original cdrecord") {
            EXPECT_EQ(help, "/config/error/noOriginalCdrecord.html");
        }
        if (*k.version) {
            EXPECT_EQ(c.cdrecordVersion.str(), k.version);
        }
    }
}

// The rows around the limit show that the parts of a version are compared as whole numbers: 5.9 is
// too old but 5.10 is accepted, although 5.9 is the larger decimal fraction. 6.0 passes despite
// its small second part, since the first part decides.
TEST_F(ToolChecks, GrowisofsVersions)
{
    struct Case {
        const char* line;
        const char* message;
        // Compared in every row, unlike in the cdrecord test. A version that is too old is still
        // stored, so 5.9 is expected along with its error; output that cannot be understood must
        // leave the field empty.
        const char* version;
    } cases[] = {
        {"* growisofs by <appro@fy.chalmers.se>, version 7.1,", "(no exception)", "7.1"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.21,", "(no exception)", "5.21"},
        {"* growisofs by <appro@fy.chalmers.se>, version 6.0,", "(no exception)", "6.0"},
        {"growisofs 5.10", "(no exception)", "5.10"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.9,", "growisofs 5.9 is to old", "5.9"},
        {"* growisofs by <appro@fy.chalmers.se>, version 4.99,", "growisofs 4.99 is to old", "4.99"},
        {"* growisofs by <appro@fy.chalmers.se>, no version", "Unexpected output of \"growisofs -version\"", ""},
        {"usage: something else", "Unexpected output of \"growisofs -version\"", ""},
    };
    Config& c = load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // The single quotes keep the shell from treating the asterisk and the angle brackets of
        // the line as a pattern and redirections.
        std::string tool = script("growisofs", std::string("echo '") + k.line + "'");
        c.setForTest("growisofsSimulationPath", tool.c_str());
        // Without this the rows that expect an empty version would find the one stored by an
        // earlier row.
        c.dvdToolsVersion = "";
        auto [message, help] = failure([&] { Checks(c).checkGrowisofsVersion(); });
        EXPECT_EQ(message, k.message);
        if (message != "(no exception)") {
            EXPECT_EQ(help, "/config/error/dvd+rw-tools.html");
        }
        EXPECT_EQ(c.dvdToolsVersion.str(), k.version);
    }
    // A tool that succeeds but prints nothing counts as one that cannot be run; the exit status 0
    // does not save it.
    std::string silent = script("growisofs-silent", "exit 0");
    c.setForTest("growisofsSimulationPath", silent.c_str());
    EXPECT_EQ(messageOf([&] { Checks(c).checkGrowisofsVersion(); }), "Cannot run growisofs (" + silent + ")");
}

TEST_F(ToolChecks, AudioDecoderVersionsInBothForms)
{
    Config& c = load();
    // The check and the address of the field it fills travel with the row, so one loop serves
    // three tools. Both refer to the Config loaded above, which has to outlive the table.
    struct Case {
        const char* key;
        const char* output;
        std::function<void()> check;
        String* stored;
        const char* version;
    } cases[] = {
        {"mpg123Path", "High Performance MPEG 1.0/2.0/2.5 Audio Player\\n\\tversion 1.31.2; written by others\\n",
         [&] { Checks(c).checkMpg123Version(); }, &c.mpg123Version, "1.31.2"},
        {"mpg123Path", "mpg123: Version 0.59r\\n", [&] { Checks(c).checkMpg123Version(); }, &c.mpg123Version, "0.59r"},
        {"soxPath", "sox:      SoX v14.4.2\\n\\nUsage summary: [gopts] ...\\n", [&] { Checks(c).checkSoxVersion(); },
         &c.soxVersion, "14.4.2"},
        {"soxPath", "sox: Version 12.17.4\\n", [&] { Checks(c).checkSoxVersion(); }, &c.soxVersion, "12.17.4"},
        {"ogg123Path", "\\r\\rogg123 from vorbis-tools 1.4.2\\n", [&] { Checks(c).checkOgg123Version(); },
         &c.ogg123Version, "from vorbis-tools 1.4.2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.output);
        std::string tool = script("decoder", std::string("printf '") + k.output + "' >&2");
        // Simulation is on here, yet the ordinary path key is set, because these decoders are
        // looked up by it in both modes.
        c.setForTest(k.key, tool.c_str());
        *k.stored = "";
        EXPECT_EQ(messageOf(k.check), "(no exception)");
        EXPECT_EQ(k.stored->str(), k.version);
    }
    // Nothing printed at all: the tool does not run.
    std::string silent = script("silent", "exit 0");
    for (const char* name : {"mpg123", "ogg123", "sox"}) {
        // The key is built from the name, "sox" giving "soxPath", so the names in this list must
        // be spelled as in the configuration.
        c.setForTest(String(name).append("Path").c_str(), silent.c_str());
        auto [message, help] = failure([&] {
            if (std::string(name) == "mpg123")
                Checks(c).checkMpg123Version();
            else if (std::string(name) == "ogg123")
                Checks(c).checkOgg123Version();
            else
                Checks(c).checkSoxVersion();
        });
        EXPECT_EQ(message, std::string("Cannot run ") + name + " (" + silent + ")");
        EXPECT_EQ(help, std::string("/config/error/") + name + ".html");
        expectHelpPageExists(help);
    }
}

// The first row shows that the version comes from the line starting with "mkisofs" and not from
// the real name genisoimage further down. The second has a warning starting with "mkisofs:" in
// front, which must not be taken for the version line.
TEST_F(ToolChecks, MkisofsVersions)
{
    struct Case {
        const char* output;
        int rc;
        const char* message;
        const char* version;
        // Expected to be true for the version that carries "UTF-8" in its name, false for the
        // plain 2.01.
        bool utf8;
    } cases[] = {
        {"mkisofs 2.01 is not what you see here. This line is only a fake for too clever\\n"
         "GUIs and other frontend applications. In fact, this program is:\\ngenisoimage 1.1.11 (Linux)\\n",
         0, "(no exception)", "mkisofs 2.01", false},
        {"mkisofs: Warning: cannot read .mkisofsrc\\nmkisofs 2.01-UTF-8 (i686-pc-linux-gnu)\\n", 0, "(no exception)",
         "mkisofs 2.01-UTF-8", true},
        {"mkisofs\\n", 0, "Cannot get the version of mkisofs", "", false},
        {"mkisofs 2.01\\n", 2, "Error running mkisofs -version", "", false},
        {"", 0, "Cannot run mkisofs", "", false},
    };
    Config& c = load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.output);
        // This fake prints to stdout, while the cdrecord one prints to stderr.
        std::string tool = script("mkisofs", std::string("printf '") + k.output + "'\nexit " + std::to_string(k.rc));
        c.setForTest("mkisofsInternalPath", tool.c_str());
        EXPECT_EQ(messageOf([&] { Checks(c).testMkisofs(); }), k.message);
        // The version field is not reset between rows, so after a failing row it may still hold an
        // older value and is left out of the comparison.
        if (*k.version) {
            EXPECT_EQ(c.mkisofsVersion.str(), k.version);
            EXPECT_EQ(c.mkisofsWithUTF8, k.utf8);
        }
    }
}

TEST_F(ToolChecks, MissingToolsNameTheirHelpPage)
{
    Config& c = load();
    // Outside simulation the internal copies must be readable.
    c.setForTest("simulation", "off");
    // These three are checked as internal copies: the message names the file that cannot be read,
    // and the help page is named after the tool, "cdrdao" giving /config/error/cdrdao.html.
    for (const char* tool : {"cdrecord", "cdrdao", "mkisofs"}) {
        SCOPED_TRACE(tool);
        std::string missing = dir.file(std::string("no-") + tool);
        c.setForTest(String(tool).append("InternalPath").c_str(), missing.c_str());
        auto [message, help] = failure([&] { Checks(c).checkTool(tool, Checks::internalCopy); });
        EXPECT_EQ(message, "Cannot read the required tool " + missing);
        EXPECT_EQ(help, std::string("/config/error/") + tool + ".html");
        expectHelpPageExists(help);
    }
    // A tool that is not there at all.
    c.setForTest("growisofsPath", dir.file("no-growisofs").c_str());
    // Simulation is still off, so growisofsPath is the key in use. A tool checked for mere
    // presence gets the general tools page as help instead of a page of its own.
    auto [message, help] = failure([&] { Checks(c).checkTool("growisofs", Checks::present); });
    EXPECT_EQ(message, "The tool growisofs (" + dir.file("no-growisofs") + ") does not exist");
    EXPECT_EQ(help, "/config/tools.html");
    expectHelpPageExists(help);
    // Pages that messages elsewhere in these tests refer to, where just the text is compared.
    // Their existence is checked here, so renaming a page without its message is noticed.
    for (const char* page : {"/config/error/noOriginalCdrecord.html", "/config/error/resmgrPatch.html",
                             "/config/error/dvd+rw-tools.html", "/config/directories.html", "/config/general.html"})
        expectHelpPageExists(page);
}

// The mark starts at offset 65533, so the first 65536 bytes end in "res" and the next ones begin
// with "mgr". Searching the blocks separately would miss it; the end of one block has to be joined
// to the start of the next.
TEST_F(ToolChecks, ResmgrPatchedCdrecordIsRefused)
{
    Config& c = load();
    // The check has to look at the file under cdrecordInternalPath, which is used outside
    // simulation.
    c.setForTest("simulation", "off");
    std::string patched = dir.file("cdrecord-resmgr");
    // The mark straddles the end of the first 64 KiB read.
    writeFile(patched, std::string(65536 - 3, 'x') + "resmgr" + std::string(100, 'y'));
    c.setForTest("cdrecordInternalPath", patched.c_str());
    auto [message, help] = failure([&] { Checks(c).checkForResMgrPatch("cdrecord"); });
    EXPECT_EQ(message, "cdrecord with resmgr patch");
    EXPECT_EQ(help, "/config/error/resmgrPatch.html");

    std::string plain = dir.file("cdrecord-plain");
    // More than three blocks filled with the first letter of the mark: a partial match carried
    // from block to block must not grow into a false find.
    writeFile(plain, std::string(200000, 'r'));
    c.setForTest("cdrecordInternalPath", plain.c_str());
    EXPECT_EQ(messageOf([&] { Checks(c).checkForResMgrPatch("cdrecord"); }), "(no exception)");

    // An unreadable file is an error of its own with the cdrecord page as help, not a program free
    // of the patch.
    c.setForTest("cdrecordInternalPath", dir.file("gone").c_str());
    auto [missing, missingHelp] = failure([&] { Checks(c).checkForResMgrPatch("cdrecord"); });
    EXPECT_EQ(missing, "Cannot read cdrecord (" + dir.file("gone") + ")");
    EXPECT_EQ(missingHelp, "/config/error/cdrecord.html");
}

// The server as another user than root: these checks only look at owners
// and modes, so they are shown with the configured user changed.
TEST_F(ToolChecks, SetuidCheckForAServerThatIsNotRoot)
{
    // The ids and names are changed in the loaded Config alone; the test process itself stays
    // root, which it must be to hand out the owners below.
    Config& c = load();
    c.uid = 65534;
    c.gid = 65534;
    c.userName = "nobody";
    c.groupName = "nogroup";
    std::string tool = dir.file("tool");
    writeFile(tool, "");
    struct Case {
        mode_t mode;
        int owner, group;
        bool passes;
    } cases[] = {
        {04755, 0, 0, true},       // set-user-id root, runnable by all
        {04750, 0, 65534, true},   // runnable by the server's group
        {04750, 0, 0, false},      // runnable by another group only
        {00755, 0, 0, false},      // not set-user-id
        {04755, 65534, 0, false},  // set-user-id, but not root's
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the test file its owners";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // The owner is set before the mode because Linux clears the set-user-ID bit of an
        // executable file when its owner changes, even for root. In the other order the rows with
        // 04755 would lose the bit they test.
        ASSERT_EQ(::chown(tool.c_str(), static_cast<uid_t>(k.owner), static_cast<gid_t>(k.group)), 0);
        ASSERT_EQ(::chmod(tool.c_str(), k.mode), 0);
        auto [message, help] = failure([&] { Checks(c).checkSetuidRoot(String(tool.c_str())); });
        if (k.passes) {
            EXPECT_EQ(message, "(no exception)");
        } else {
            EXPECT_EQ(message, "Cannot run " + tool + " as root");
            // The advice, owner root, the server's group and mode 4750, is the state of the second
            // row, which passes.
            EXPECT_EQ(help,
                      "Try\n<ul>\n<li>run<br>[chown root.nogroup " + tool + "<br>\nchmod 4750 " + tool + "]</li></ul>");
        }
    }
    EXPECT_EQ(messageOf([&] { Checks(c).checkSetuidRoot(String(dir.file("none").c_str())); }),
              "Cannot find " + dir.file("none"));
    // As root there is nothing to check beyond the file's presence.
    c.uid = 0;
    // The last row left the tool with owner 65534, a state refused above for the other user. It
    // passes now because the server's uid is 0.
    EXPECT_EQ(messageOf([&] { Checks(c).checkSetuidRoot(String(tool.c_str())); }), "(no exception)");
}

// The file two levels down is given different owners and modes while the directories stay with uid
// 65534, so a changed result comes from that one file.
TEST_F(ToolChecks, TreesMustBeUsableByTheServersUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the test files their owners";
    std::string tree = dir.file("tree");
    ::mkdir(tree.c_str(), 0700);
    ::mkdir((tree + "/sub").c_str(), 0700);
    writeFile(tree + "/sub/file", "x");
    // The empty string stands for the tree itself. The directories have mode 0700, so without this
    // change of owner the user 65534 could not use them at all.
    for (const char* p : {"", "/sub", "/sub/file"})
        ASSERT_EQ(::chown((tree + p).c_str(), 65534, 65534), 0);
    EXPECT_TRUE(Checks::isTreeReadWritable(tree.c_str(), 65534, 65534, 1024));
    EXPECT_TRUE(Checks::isTreeOwned(tree.c_str(), 65534));
    // Deeper than the depth allows is not looked at.
    ::chown((tree + "/sub/file").c_str(), 0, 0);
    ::chmod((tree + "/sub/file").c_str(), 0644);
    // With depth 1 the file, which is root's and closed to writing by others, is not reached and
    // the tree passes. With 1024 it is reached, and the same tree fails.
    EXPECT_TRUE(Checks::isTreeReadWritable(tree.c_str(), 65534, 65534, 1));
    EXPECT_FALSE(Checks::isTreeReadWritable(tree.c_str(), 65534, 65534, 1024));
    EXPECT_FALSE(Checks::isTreeOwned(tree.c_str(), 65534));
    // The group's bits count for a file of the server's group, the others'
    // bits for everything else.
    ::chown((tree + "/sub/file").c_str(), 0, 65534);
    ::chmod((tree + "/sub/file").c_str(), 0660);
    EXPECT_TRUE(Checks::isTreeReadWritable(tree.c_str(), 65534, 65534, 1024));
    ::chown((tree + "/sub/file").c_str(), 0, 0);
    ::chmod((tree + "/sub/file").c_str(), 0666);
    // Being usable is not being owned: the file is root's here, but the bits for others give both
    // reading and writing.
    EXPECT_TRUE(Checks::isTreeReadWritable(tree.c_str(), 65534, 65534, 1024));
    // A missing path is not usable, not even for uid 0.
    EXPECT_FALSE(Checks::isTreeReadWritable(dir.file("nothing").c_str(), 0, 0, 1));

    // The messages of the reload for such trees.
    Config& c = load();
    c.uid = 65534;
    c.gid = 65534;
    c.userName = "nobody";
    // The spool and projects directories still belong to root and would fail for this user as
    // well, so the message naming logDir also pins down that it is examined first.
    c.setForTest("logDir", tree.c_str());
    ::chmod((tree + "/sub/file").c_str(), 0644);
    auto [message, help] = failure([&] { Checks(c).checkTreeAccess(); });
    EXPECT_EQ(message, "logDir " + tree + " or a file below it is not read and/or writable by the user \"nobody\"");
    EXPECT_EQ(help,
              "Try one of\n<ul>\n<li>change <a href=\"/config/directories.html\">logDir</a></li>\n"
              "<li>run<br>[chown nobody " +
                  tree + " -R]</li></ul>");
    ::chmod((tree + "/sub/file").c_str(), 0666);
    // With mode 0666 the tree is good enough for logDir and projectsDir, but spoolDir asks for
    // ownership. The file is still root's, so the same tree is refused there.
    c.setForTest("projectsDir", tree.c_str());
    c.setForTest("spoolDir", tree.c_str());
    EXPECT_EQ(messageOf([&] { Checks(c).checkTreeAccess(); }),
              "spoolDir " + tree + " or a file below it is not owned by the user \"nobody\"");
    // A single file has to be readable and writable but not owned: root's file with mode 0666
    // passes, and with 0644 it fails.
    EXPECT_EQ(messageOf([&] { Checks(c).checkFileAccess(String((tree + "/sub/file").c_str()), "accounts"); }),
              "(no exception)");
    ::chmod((tree + "/sub/file").c_str(), 0644);
    auto [fileMessage, fileHelp] =
        failure([&] { Checks(c).checkFileAccess(String((tree + "/sub/file").c_str()), "accounts"); });
    EXPECT_EQ(fileMessage, "The user \"nobody\" cannot read and/or write the accounts \"" + tree + "/sub/file\"");
    EXPECT_EQ(fileHelp, "Try\n<ul>\n<li>run<br>[chown nobody " + tree + "/sub/file]</li></ul>");
}

// The option is recognised from the help text the tool prints to stderr. The old cdrecord comes
// first, so the later 2 is a visible change from 9 and not a value left over from the start.
TEST_F(ToolChecks, GraceTimeOnlyForACdrecordThatKnowsTheOption)
{
    Config& c = load();
    std::string old = script(
        "cdrecord-old",
        "printf 'Usage: cdrecord [options] track1...trackn\\n\\t-dummy\\tdo everything with laser turned off\\n' >&2");
    c.setForTest("cdrecordSimulationPath", old.c_str());
    // Called without a wrapper: an exception here would fail the test, so a tool lacking the
    // option has to be accepted quietly.
    Checks(c).checkGraceTime();
    EXPECT_EQ(settingText(c.item("gracetime").fileValue), "9");
    std::string knows =
        script("cdrecord-new", "printf '\\tgracetime=#\\tset the grace time before starting to write to #.\\n' >&2");
    c.setForTest("cdrecordSimulationPath", knows.c_str());
    Checks(c).checkGraceTime();
    EXPECT_EQ(settingText(c.item("gracetime").fileValue), "2");
}

TEST_F(ToolChecks, LogFilesGoToTheServersUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    Config& c = load();
    // The files are created by root before the ids are changed, so finding 65534 afterwards proves
    // that chownLogs handed them over.
    writeFile(dir.file("log/log"), "");
    writeFile(dir.file("log/connects"), "");
    c.uid = 65534;
    c.gid = 65534;
    Checks(c).chownLogs();
    for (const char* name : {"log/log", "log/connects"}) {
        struct stat st;
        // An ASSERT, because the fields of st hold nothing usable when stat fails.
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << name;
        EXPECT_EQ(st.st_gid, 65534u) << name;
    }
    // Missing files are no failure.
    ::unlink(dir.file("log/connects").c_str());
    Checks(c).chownLogs();
}

}  // namespace
