// The medium inspection against the drive states a job meets (no disc, open
// tray, blank, appendable, closed, rewritable, another user's disc) and the
// client lines they give. Each case runs twice: with the simulated cdrecord
// of build/bin, and with the real wodim talking to the emulated drive (the
// same simulated world, seen by wodim as /dev/srN).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BurnTestSupport.h"
#include "TempDir.h"
#include "base/Exception.h"
#include "base/Thread.h"
#include "burn/Cdrecord.h"
#include "burn/EngineContext.h"
#include "burn/MediumInspection.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "WodimMemoryLock.h"

using namespace burntest;

namespace {

const int writer = 1;  // 'SIMUL' 'DVD-RW/DVD+RW W1' at 1,0,0, /dev/scd1

// true: the real wodim with the emulated drive.
class MediumInspectionTest : public ::testing::TestWithParam<bool> {
protected:
    TempDir tmp{"dz-inspect"};
    std::string bin = DZ_BIN_DIR;
    // Keeps the lines sent to the client and counts the tool runs, so tests can check both what
    // was said and how often the drive was asked.
    RecordingChannel client;
    JobOptions options;
    // The seconds of each pause the inspection asked for, in order; nothing sleeps.
    std::vector<int> pauses;

    void SetUp() override
    {
        // Set before the first tool runs: child processes inherit it, so drivesim and the burning
        // tools work on the same simulated world.
        setenv("DORizuverSimulation", tmp.file("world").c_str(), 1);
        ASSERT_EQ(0, sim("init --timescale 0"));
        mkdir(tmp.file("etc").c_str(), 0700);
        std::string cdrecord = bin + "/cdrecord-dummy";
        if (GetParam()) {
            cdrecord = tmp.file("wodim-emulated");
            // The settings take a single program path, so the preloaded library has to go into a
            // script. exec and the quoted arguments hand the call to wodim unchanged.
            writeFile(cdrecord, "#!/bin/sh\nLD_PRELOAD=" + std::string(DZ_EMUL_LIB) + " exec wodim \"$@\"\n");
            chmod(cdrecord.c_str(), 0755);
        }
        Config::loadForTest(tmp.file("etc").c_str(),
                            ("simulation=on\nlogDir=" + tmp.file("log") + "\ncdrecordSimulationPath=" + cdrecord +
                             "\nverifySimulationPath=" + bin +
                             "/DEZovivuv-dummy\ndvd+rw-mediainfoSimulationPath=" + bin + "/dvd+rw-mediainfo-dummy\n")
                                .c_str());
        // The writer table as the detection derives it from -scanbus for the
        // simulated tools; wodim reaches the emulated drives by their sr names.
        const char* devices[][2] = {{"0,0,0", "/dev/scd0"}, {"1,0,0", "/dev/scd1"}, {"1,1,0", "/dev/scd2"}};
        const char* srDevices[] = {"/dev/sr0", "/dev/sr1", "/dev/sr2"};
        for (int i = 0; i < 3; ++i) {
            WriterRecord& w = config().writers[i];
            w = WriterRecord();
            // The same drive under two names: the simulated cdrecord knows it by bus address, the
            // emulated one by its sr device.
            w.devArg = GetParam() ? srDevices[i] : devices[i][0];
            w.rawDevice = devices[i][1];
            // Drive 0 keeps speeds of zero and so counts as a reader; the other two can write all
            // six kinds.
            if (i > 0)
                for (int k : {CD_R, CD_RW, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW})
                    w.maxSpeeds[k] = 8;
        }
        config().writerCount = 3;
        writerStatus().resetAll();
        // What was learned about loaders is static and outlives a test; a drive found to take
        // discs away would otherwise still count as such in the next one.
        MediumInspection::forgetLoaders();
        // The inspection looks for the drive held by the calling thread, and its constructor
        // throws when there is none.
        writerStatus().slot(writer).owner = currentThreadId();
        writerStatus().slot(writer).state = writerReserved;
    }
    void TearDown() override
    {
        // The writer table belongs to the process, so the hold taken in SetUp must not reach the
        // next test.
        writerStatus().resetAll();
        unsetenv("DORizuverSimulation");
    }

    int sim(const std::string& args) { return runShell(bin + "/drivesim " + args + " >/dev/null"); }
    std::string status() { return captureShell(bin + "/drivesim status 1,0,0"); }
    // The results of readTOC, msinfo and atip are stored in the writer's slot, not in the
    // inspection object, so this reads what the latest call left there.
    MediumInfo& info() { return writerStatus().slot(writer).mediumInfo; }

    // An ISO image of one small file whose preparer text is `preparer`.
    std::string image(const std::string& preparer)
    {
        // In a test that makes several images the directory already exists from the second call
        // on; the failure is harmless and ignored. The image file is overwritten, so only the
        // latest one exists.
        mkdir(tmp.file("src").c_str(), 0700);
        writeFile(tmp.file("src/a.txt"), "hello\n");
        std::string iso = tmp.file("disc.iso");
        // The text stands in single quotes in a shell command, so it must not contain one itself.
        // An empty text leaves the option out.
        std::string p = preparer.empty() ? "" : " -p '" + preparer + "'";
        EXPECT_EQ(0, runShell("mkisofs -quiet -R" + p + " -o " + iso + " " + tmp.file("src")));
        return iso;
    }
};

// Declares an inspection of the held drive whose waits are only recorded. A test that needs a
// second one, for example after changing options, has to give it another name.
#define INSPECTION(m)                                           \
    MediumInspection m(serverEngineContext(), client, options); \
    m.pause = [this](int seconds) { pauses.push_back(seconds); }

TEST_P(MediumInspectionTest, NoDiscLooksTwiceAndOpensTheTrayWhenAsked)
{
    // The call gives the reason why wodim can't run here, or an empty text. Only the run with the
    // real wodim is skipped; the simulated one goes on.
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    INSPECTION(m);
    // noDisc answers 1 when there is no disc and 0 when one was found. With a closed empty tray it
    // looks a second time after one second.
    EXPECT_EQ(1, m.noDisc(false));
    EXPECT_EQ(std::vector<int>{1}, pauses);
    EXPECT_EQ("tray closed medium none\n", status());
    // The argument asks for the tray to be opened when no disc is found; without it the tray
    // stayed closed.
    EXPECT_EQ(1, m.noDisc(true));
    EXPECT_EQ("tray open medium none\n", status());
    // One -inq -V per round, one more before the eject, the eject and the
    // look at the tray after it.
    EXPECT_EQ(2 + 2 + 3, client.runs);
}

TEST_P(MediumInspectionTest, AnEjectTellsALoaderThatTakesTheDiscAway)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("insert 1,0,0 CD-R");
    INSPECTION(m);
    m.ejectOnly();
    // The eject tells the two drives apart by the tray afterwards: still open means a plain drive,
    // closed again means a loader.
    EXPECT_FALSE(MediumInspection::takesDiscsAway(writer));
    EXPECT_EQ(0u, status().find("tray open"));
    // With a loader the tray is closed again at once, the next blank in it.
    sim("load 1,0,0");
    sim("autoload 1,0,0 CD-R 2");
    m.ejectOnly();
    EXPECT_TRUE(MediumInspection::takesDiscsAway(writer));
}

TEST_P(MediumInspectionTest, OpenTrayIsNotEjectedAgain)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("eject 1,0,0");
    INSPECTION(m);
    EXPECT_EQ(1, m.noDisc(true));
    // An open tray settles the question at the first look, so there is no second round.
    EXPECT_TRUE(pauses.empty());
    int runs = client.runs;
    m.eject();
    // eject asks for the state first and sends no eject command to a tray that is open already.
    EXPECT_EQ(runs + 1, client.runs);  // only the inquiry
    EXPECT_EQ("tray open medium none\n", status());

    // An open tray with a disc in it is closed by load and then found.
    sim("insert 1,0,0 CD-R");
    sim("eject 1,0,0");
    // A disc lying in an open tray does not count as found; load has to close the tray first.
    EXPECT_EQ(1, m.noDisc(false));
    m.load();
    EXPECT_EQ(0, m.noDisc(false));
}

TEST_P(MediumInspectionTest, BlankCdR)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("insert 1,0,0 CD-R");
    INSPECTION(m);
    EXPECT_EQ(0, m.noDisc(false));
    m.readTOC();
    EXPECT_EQ(1, info().blank);
    // After the TOC alone -1 says that there is no earlier session. msinfo then sets both starts
    // to 0, the values for a first session.
    EXPECT_EQ(-1, info().lastSessionStart);
    EXPECT_TRUE(writerStatus().slot(writer).burnFree);
    // Drops the lines of the earlier steps, so the comparison after the call covers that call
    // alone.
    client.sent.clear();
    m.msinfo();
    EXPECT_EQ(0, info().lastSessionStart);
    EXPECT_EQ(0, info().nextSessionStart);
    EXPECT_EQ((Lines{"HINT msinfo 0 0"}), client.sent);
    m.atip();
    EXPECT_EQ(0, info().erasable);
    EXPECT_EQ(25, info().manufacturerIndex);
    client.sent.clear();
    // Goes through the whole check by itself, from finding the disc to reading the TOC. The single
    // calls above are not a preparation for it.
    EXPECT_TRUE(m.isMediumOK());
    EXPECT_EQ((Lines{"HINT Medium detected. Reading TOC..."}), client.sent);

    // With rejectEmptyCD a blank disc is refused and ejected.
    options.rejectEmptyCD = 1;
    INSPECTION(strict);
    client.sent.clear();
    EXPECT_FALSE(strict.isMediumOK());
    // The refusal comes only after the TOC was read, because that shows whether the disc is blank.
    EXPECT_EQ((Lines{"HINT Medium detected. Reading TOC...", "902 medium is blank -> eject"}), client.sent);
    EXPECT_EQ(0u, status().find("tray open"));
}

TEST_P(MediumInspectionTest, AppendableDiscOfTheAcceptedKey)
{
    sim("insert 1,0,0 CD-R " + image("Key: alice, DORizuver Pro 2.6.6") + " appendable");
    // Written in capitals on purpose: the comparison with the disc's "alice" ignores case.
    options.acceptKey = "ALICE";
    INSPECTION(m);
    EXPECT_EQ(0, m.noDisc(false));
    m.readTOC();
    EXPECT_EQ(0, info().blank);
    EXPECT_EQ(0, info().lastSessionStart);
    client.sent.clear();
    m.msinfo();
    int next = info().nextSessionStart;
    EXPECT_GT(next, 11400);
    // The hint carries twice the address that is stored. The address depends on the image on the
    // disc, so the expected text is built from the value read.
    EXPECT_EQ((Lines{"HINT msinfo 0 " + std::to_string(2 * next)}), client.sent);
    client.sent.clear();
    EXPECT_TRUE(m.isMediumOK());
    // The slot keeps the complete preparer text, while the client gets only the user ID from it,
    // in the spelling found on the disc.
    EXPECT_EQ("Key: alice, DORizuver Pro 2.6.6", info().preparer.get().str());
    EXPECT_EQ((Lines{"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "903 alice"}),
              client.sent);
    EXPECT_EQ(0u, status().find("tray closed"));
}

TEST_P(MediumInspectionTest, AnotherUsersDiscIsRefused)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("insert 1,0,0 CD-R " + image("KEY: bob, DORizuver Pro 2.6.6") + " appendable");
    options.acceptKey = "alice";
    INSPECTION(m);
    EXPECT_FALSE(m.isMediumOK());
    // The ID found is reported before the refusal, so the client learns whose disc it is in either
    // case.
    EXPECT_EQ("903 bob", client.sent[client.sent.size() - 2]);
    EXPECT_EQ("905 invalid user ID \"bob\" -> eject", client.sent.back());
    EXPECT_EQ(0u, status().find("tray open"));
}

// "Key:" is recognised in any of the spellings used here. "Key: Bob" without the comma and program
// name after it gives an empty ID: it does not match "Bob", but passes when no key is asked for. A
// text without a key sends no 903 line and is refused only with rejectWithoutUserID.
TEST_P(MediumInspectionTest, PreparerTexts)
{
    struct Row {
        const char* preparer;
        const char* acceptKey;
        int rejectWithoutUserID;
        bool ok;
        const char* last;
    } rows[] = {
        {"key: Alice, DORizuver Pro 2.6.6", "ALICE", 0, true, "903 Alice"},
        {"Key: Bob", "Bob", 0, false, "905 invalid user ID \"\" -> eject"},
        {"Key: Bob", "", 0, true, "903 "},
        {"SOME OTHER PROGRAM", "", 0, true, "HINT Medium not empty. Reading user ID..."},
        {"SOME OTHER PROGRAM", "", 1, false, "904 no user ID -> eject"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preparer);
        // Each row needs its own disc, since a refused one has been ejected by the row before.
        sim("insert 1,0,0 CD-R " + image(r.preparer) + " appendable");
        options.acceptKey = r.acceptKey;
        options.rejectWithoutUserID = r.rejectWithoutUserID;
        client.sent.clear();
        INSPECTION(m);
        EXPECT_EQ(r.ok, m.isMediumOK());
        ASSERT_FALSE(client.sent.empty());
        EXPECT_EQ(r.last, client.sent.back());
    }
}

TEST_P(MediumInspectionTest, ClosedDiscAndRewritableDisc)
{
    // Without "appendable" the disc is closed: its TOC can be read, but there is no address to
    // write at, and msinfo throws.
    sim("insert 1,0,0 CD-R " + image(""));
    INSPECTION(m);
    m.readTOC();
    EXPECT_EQ(0, info().blank);
    try {
        m.msinfo();
        ADD_FAILURE() << "msinfo on a closed disc";
    } catch (const Exception& e) {
        EXPECT_EQ("can't read first writable address", e.getMessage().str());
    }

    sim("insert 1,0,0 CD-RW");
    // The same inspection goes on with another disc. The new answers must replace those of the
    // first one in the slot, such as blank going from 0 to 1.
    m.atip();
    EXPECT_EQ(1, info().erasable);
    EXPECT_EQ(3, info().manufacturerIndex);
    m.readTOC();
    EXPECT_EQ(1, info().blank);
}

TEST_P(MediumInspectionTest, DriveBecomingReady)
{
    // Two rounds of "becoming ready", then the disc is there.
    sim("insert 1,0,0 CD-R");
    sim("fault 1,0,0 notready 2");
    INSPECTION(m);
    EXPECT_EQ(0, m.noDisc(false));
    // Each round in which the drive is not ready costs one pause of two seconds; the disc is then
    // found without a further wait.
    EXPECT_EQ((std::vector<int>{2, 2}), pauses);

    // A drive that never gets ready is given up after 20 rounds.
    pauses.clear();
    sim("fault 1,0,0 notready 30");
    EXPECT_EQ(1, m.noDisc(false));
    // Twenty pauses of two seconds each. The drive would stay busy for 30 rounds, so the limit
    // ends the wait and the answer is that there is no disc.
    EXPECT_EQ(std::vector<int>(20, 2), pauses);
}

TEST_P(MediumInspectionTest, WithoutWriteProtection)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    config().setForTest("writeProtection", "off");
    sim("insert 1,0,0 CD-R " + image("Key: bob, DORizuver Pro 2.6.6") + " appendable");
    INSPECTION(m);
    EXPECT_TRUE(m.isMediumOK());
    // With the protection off, bob's disc passes and nothing is said about its owner.
    EXPECT_TRUE(client.sent.empty());
    options.rejectWithoutUserID = 1;
    INSPECTION(strict);
    // rejectWithoutUserID still works but now means any disc with data: this one is refused
    // although it has a user ID.
    EXPECT_FALSE(strict.isMediumOK());
    EXPECT_EQ((Lines{"HINT not empty -> eject"}), client.sent);
    EXPECT_EQ(0u, status().find("tray open"));
}

TEST_P(MediumInspectionTest, MediumOfAnotherKindIsEjected)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("insert 1,0,0 CD-R");
    options.medium = "DVD+RW";
    INSPECTION(m);
    EXPECT_FALSE(m.isMediumOK());
    // The kind is compared before the TOC is read, so none of the reading hints is sent. The first
    // 901 line names what was found, the second gives the refusal.
    EXPECT_EQ((Lines{"901 CD-R", "901 DVD+RW expected, CD-R found -> eject"}), client.sent);
    EXPECT_EQ(0u, status().find("tray open"));
}

TEST_P(MediumInspectionTest, OnlyTheDrivesHolderInspects)
{
    // Takes a call that makes an inspection and expects the constructor itself to throw.
    auto refused = [this](auto make) {
        try {
            make();
            ADD_FAILURE() << "no drive held";
        } catch (const Exception& e) {
            EXPECT_EQ("Internal error: Has no writer", e.getMessage().str());
        }
    };
    writerStatus().slot(writer).owner = 0;
    refused([this] { MediumInspection m(serverEngineContext(), client, options); });
    // Naming the drive by its index does not replace holding it; an index outside the table, 25
    // below, gets the same answer.
    refused([this] { MediumInspection m(serverEngineContext(), client, options, writer); });
    refused([this] { MediumInspection m(serverEngineContext(), client, options, 25); });

    // The reading drive of a copy: held under the negated thread id, found
    // by index only.
    sim("insert 0,0,0 CD-ROM " + image(""));
    // The negated id keeps a copy's reading drive apart from its writer. A search for the thread's
    // own drive does not find it, so the index must be given.
    writerStatus().slot(0).owner = -currentThreadId();
    refused([this] { MediumInspection m(serverEngineContext(), client, options); });
    MediumInspection reader(serverEngineContext(), client, options, 0);
    EXPECT_EQ(0, reader.writerIndex());
    reader.readTOC();
    // The result goes to slot 0, the drive inspected.
    EXPECT_EQ(0, writerStatus().slot(0).mediumInfo.blank);
}

TEST_P(MediumInspectionTest, SupportedMediaAndFeatureHints)
{
    config().writers[2].maxSpeeds[DVD_PLUS_R] = 0;
    config().writers[2].maxSpeeds[DVD_PLUS_RW] = 0;
    // The kinds are listed writer by writer, and repeated ones are kept: four from writer 1, then
    // two from writer 2, whose DVD+R and DVD+RW speeds were set to zero. The reader adds none.
    EXPECT_EQ("DVD-R DVD-RW DVD+R DVD+RW DVD-R DVD-RW", MediumInspection::getSupportedMedia(config()).str());
    INSPECTION(m);
    // One capable writer is enough, and writer 1 still has a speed for DVD+RW until the next line.
    EXPECT_NO_THROW(m.checkMediumKind(config(), "DVD+RW"));
    config().writers[1].maxSpeeds[DVD_PLUS_RW] = 0;
    try {
        m.checkMediumKind(config(), "DVD+RW");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ("No DVD+RW writer available!", e.getMessage().str());
    }
    config().setForTest("saveImageAs", "off");
    config().setForTest("managedAccounts", "on");
    MediumInspection::reportFeatureHints(config(), client);
    // The first hint is the list of supported media, now without DVD+RW. A setting that is on adds
    // a line with its name; saveImageAs, turned off, adds none.
    EXPECT_EQ((Lines{"HINT DVD-R DVD-RW DVD+R DVD-R DVD-RW", "HINT managedAccounts", "HINT writeProtection"}),
              client.sent);
    // This switch goes before the writers' abilities: DVD-R is refused although both writers could
    // write it.
    config().setForTest("DVDSupport", "off");
    try {
        m.checkMediumKind(config(), "DVD-R");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ("DVD-R support disabled!", e.getMessage().str());
    }
}

}  // namespace

namespace {

// -msinfo answers that no simulated drive gives: a cdrecord that prints the
// given text and exits 0.
TEST_P(MediumInspectionTest, MsinfoPairs)
{
    std::string script = tmp.file("cdrecord-says");
    // wodim with a b,t,l device prints its deprecation warning first: the
    // real one's four lines, as it prints them for an address with no drive.
    std::string warning = captureShell("wodim dev=1,0,0 -msinfo 2>&1 | head -4");
    ASSERT_NE(std::string::npos, warning.find("WARNING: the deprecated pseudo SCSI syntax")) << warning;
    // The hint doubles both numbers: 26234 becomes 52468. A next start before the last one, as in
    // 500,300, is an error, while an answer without a pair counts as 0 and 0. last and next are
    // not compared in the row that throws.
    struct Row {
        std::string output;
        const char* hint;  // nullptr: throws
        int last, next;
    } rows[] = {
        {"0,300\n", "HINT msinfo 0 600", 0, 300},
        {"500,300\n", nullptr, 0, 0},
        {"", "HINT msinfo 0 0", 0, 0},
        {warning + "0,26234\n", "HINT msinfo 0 52468", 0, 26234},
        {"wodim: Cannot read session offset\n", "HINT msinfo 0 0", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.output);
        // The text goes through a file and cat, so line breaks and quotes in it need no escaping
        // in the script.
        writeFile(tmp.file("says.txt"), r.output);
        writeFile(script, "#!/bin/sh\ncat " + tmp.file("says.txt") + "\n");
        chmod(script.c_str(), 0755);
        // Replaces the program chosen in SetUp, so in both runs the answer comes from the script
        // and not from a drive.
        config().setForTest("cdrecordSimulationPath", script.c_str());
        client.sent.clear();
        INSPECTION(m);
        if (r.hint == nullptr) {
            try {
                m.msinfo();
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ("invalid session offset", e.getMessage().str());
            }
            // The pair is checked before the client is told anything; a rejected one leaves no
            // hint behind.
            EXPECT_TRUE(client.sent.empty());
            continue;
        }
        m.msinfo();
        EXPECT_EQ(Lines{r.hint}, client.sent);
        EXPECT_EQ(r.last, info().lastSessionStart);
        EXPECT_EQ(r.next, info().nextSessionStart);
    }
}

}  // namespace

namespace {

// Runs each test of the class twice. The names become part of the test names, where googletest
// wants them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Drives, MediumInspectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RealWodimEmulatedDrive" : "SimulatedCdrecord";
                         });

}  // namespace
