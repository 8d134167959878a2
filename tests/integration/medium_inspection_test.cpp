// What a burn finds in the drive, through the real server and the simulated
// drives (or the real tools against their emulated form): the disc rules a
// job applies (write protection with the users' keys, rejectEmptyCD), the
// status lines that tell the client why a disc is refused, and a disc that
// is ejected and replaced by the autoloader.
#include <string>
#include <vector>

#include "store_support.h"

using namespace storetest;

namespace {

class MediumInspectionServer : public ::testing::Test {
protected:
    ServerInstance server;
    std::unique_ptr<ProtocolClient> client;

    // The reservation lasts `seconds` (one "minute" of waitForCD), the drive
    // is looked at every second.
    void start(int seconds, const std::vector<std::string>& more = {})
    {
        server.setEnv("DORizuverReservationMinute", std::to_string(seconds));
        server.setEnv("DORizuverReservationTick", "1");
        // The disc put in before the job is the one the job finds.
        std::vector<std::string> lines = {"waitForCD=1", "ejectOnReservation=off"};
        lines.insert(lines.end(), more.begin(), more.end());
        startServer(server, ServerInstance::withSimulatedMkisofs(lines));
        client = loggedIn(server);
        newSession();
    }
    void newSession()
    {
        ASSERT_EQ(client->reply("newSession"), "OK ");
        withBytes(*client, "putFile /readme.txt 6 644 1000000000", "hello\n");
    }

    int sim(const std::string& args)
    {
        return runShell("DORizuverSimulation='" + server.path("sim") + "' " + ServerInstance::binary("drivesim") + " " +
                        args + " >/dev/null");
    }
    std::string status(int drive)
    {
        return captureShell("DORizuverSimulation='" + server.path("sim") + "' " + ServerInstance::binary("drivesim") +
                            " status " + std::to_string(drive));
    }
    // A disc image whose ISO header names `preparer`.
    std::string image(const std::string& preparer)
    {
        std::string dir = server.path("disc");
        ::mkdir(dir.c_str(), 0700);
        writeFile(dir + "/old.txt", "written before\n");
        std::string iso = server.path("disc.iso");
        EXPECT_EQ(runShell("mkisofs -quiet -R -p '" + preparer + "' -o " + iso + " " + dir), 0);
        return iso;
    }
    // The same disc state in both writers, so that either may take the job.
    void inBothWriters(const std::string& args)
    {
        for (int w : {1, 2})
            ASSERT_EQ(sim(args.substr(0, args.find(' ')) + " " + std::to_string(w) + args.substr(args.find(' '))), 0);
    }
    std::vector<std::string> burn() { return withoutWriterStates(client->command("burnSession", 120)); }
};

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

TEST_F(MediumInspectionServer, AnotherUsersDiscIsEjectedAndTheNextDiscWritten)
{
    start(60);
    inBothWriters("insert CD-R " + image("Key: alice, DORizuver Pro 2.6.6") + " appendable");
    inBothWriters("autoload CD-R 1");
    ASSERT_EQ(client->reply("setAcceptKey bob"), "OK ");
    auto lines = burn();
    ASSERT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(has(lines, "HINT Medium detected. Reading TOC...")) << joinLines(lines);
    EXPECT_TRUE(has(lines, "HINT Medium not empty. Reading user ID..."));
    EXPECT_TRUE(has(lines, "903 alice"));
    EXPECT_TRUE(has(lines, "905 invalid user ID \"alice\" -> eject"));
    EXPECT_TRUE(has(lines, "HINT CD detected"));
    // The refused disc went to the autoloader's output unchanged.
    std::string out = readFile(server.path("sim/output/disc1.txt")) + readFile(server.path("sim/output/disc2.txt"));
    EXPECT_NE(out.find("appendable"), std::string::npos) << out;
}

TEST_F(MediumInspectionServer, TheOwnersKeyAddsASession)
{
    start(60);
    inBothWriters("insert CD-R " + image("Key: bob, DORizuver Pro 2.6.6") + " appendable");
    ASSERT_EQ(client->reply("setAcceptKey BOB"), "OK ");
    auto lines = burn();
    ASSERT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(has(lines, "903 bob")) << joinLines(lines);
    EXPECT_FALSE(has(lines, "905 invalid user ID \"bob\" -> eject"));
    bool msinfo = false;
    for (const std::string& l : lines)
        msinfo |= l.rfind("HINT msinfo 0 ", 0) == 0 && l != "HINT msinfo 0 0";
    EXPECT_TRUE(msinfo) << joinLines(lines);
}

TEST_F(MediumInspectionServer, RejectEmptyCDRefusesABlankDisc)
{
    start(2);
    inBothWriters("insert CD-R");
    ASSERT_EQ(client->reply("setRejectEmptyCD"), "OK ");
    auto lines = burn();
    EXPECT_EQ(finalOf(lines), "ERR reservation timeout") << joinLines(lines);
    EXPECT_TRUE(has(lines, "902 medium is blank -> eject")) << joinLines(lines);
    EXPECT_FALSE(has(lines, "HINT CD detected"));
}

TEST_F(MediumInspectionServer, NoDiscOrAnOpenTrayEndsInTheReservationTimeout)
{
    start(2);
    for (const char* state : {"", "eject"}) {
        SCOPED_TRACE(state);
        if (*state) {
            inBothWriters(std::string(state) + " ");
            newSession();
        }
        auto lines = burn();
        EXPECT_EQ(finalOf(lines), "ERR reservation timeout") << joinLines(lines);
        EXPECT_TRUE(has(lines, "HINT writer reserved"));
        EXPECT_FALSE(has(lines, "HINT CD detected"));
        EXPECT_FALSE(has(lines, "HINT Medium detected. Reading TOC..."));
    }
    // Whichever writer served the job got its tray closed again at the end.
    EXPECT_TRUE(status(1).rfind("tray closed", 0) == 0 || status(2).rfind("tray closed", 0) == 0)
        << status(1) << status(2);
}

std::vector<std::string> dvdInspection(const char* support) { return {std::string("DVDSupport=") + support}; }

// With DVD support off and on.
class CDKind : public MediumInspectionServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(CDKind, ComesFromTheDisc)
{
    start(20, dvdInspection(GetParam()));
    // A CD-R first: refused for the CD-RW the job asks for; the autoloader
    // then brings a CD-RW, which is taken.
    inBothWriters("insert CD-R");
    inBothWriters("autoload CD-RW 1");
    ASSERT_EQ(client->reply("setMedium CD-RW"), "OK ");
    auto lines = burn();
    ASSERT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(has(lines, "901 CD-RW expected, CD-R found -> eject")) << joinLines(lines);
    EXPECT_FALSE(has(lines, "901 CD-RW expected, CD-RW found -> eject"));
    // The autoloader took out the refused CD-R and the written CD-RW.
    std::string out = captureShell("cat '" + server.path("sim/output") + "'/*.txt");
    EXPECT_NE(out.find("CD-RW"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(DVDSupport, CDKind, ::testing::Values("off", "on"));

TEST_F(MediumInspectionServer, AWrittenDVDIsRefusedForACDCopy)
{
    start(20, dvdInspection("on"));
    ASSERT_EQ(sim("insert 0 CD-ROM " + image("master")), 0);
    inBothWriters("insert DVD+RW " + image("an old DVD"));
    inBothWriters("autoload CD-R 1");
    auto lines = withoutWriterStates(client->command("burnCopy", 120));
    ASSERT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(has(lines, "901 DVD+RW")) << joinLines(lines);
    EXPECT_TRUE(has(lines, "901 CD-R(W) expected, DVD+RW found -> eject")) << joinLines(lines);
    // The DVD went out as it was, the copy is on a CD-R.
    std::string out = captureShell("cat '" + server.path("sim/output") + "'/*.txt");
    EXPECT_NE(out.find("DVD+RW"), std::string::npos) << out;
}

TEST_F(MediumInspectionServer, AWrittenDVDIsRefusedForAnAudioCD)
{
    start(20, dvdInspection("on"));
    inBothWriters("insert DVD+RW " + image("an old DVD"));
    inBothWriters("autoload CD-R 1");
    std::string wav = server.path("tone.wav");
    ASSERT_EQ(runShell("sox -n -b 16 -r 44100 -c 2 '" + wav + "' synth 4 sine 440 2>/dev/null"), 0);
    ASSERT_EQ(client->reply("newSession audio"), "OK ");
    std::string bytes = readFile(wav);
    ASSERT_EQ(finalOf(withBytes(*client, "putTrack wav " + std::to_string(bytes.size()), bytes)), "OK track stored");
    auto lines = burn();
    ASSERT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(has(lines, "901 CD-R(W) expected, DVD+RW found -> eject")) << joinLines(lines);
    std::string out = captureShell("cat '" + server.path("sim/output") + "'/*.txt");
    EXPECT_NE(out.find("audio"), std::string::npos) << out;
}

}  // namespace
