// blank, burnCopy and the verification of written discs, end to end: the
// real server, the real genisoimage, the drive simulator at time scale 0
// (or the real tools against its emulated drive).

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "disc_world.h"

using namespace disctest;

namespace {

std::string finalLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

}  // namespace

TEST(Blank, FastAllAndHelpOnACDRWAndTheRefusalOnACDR)
{
    ServerInstance server;
    DiscWorld world(server);
    TempDir tmp("blank");
    std::string iso = makeISO(tmp, "old", "old.txt", "old data");
    ASSERT_EQ(world.run("insert 1 CD-RW '" + iso + "'"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("setShowCdrecord"), "OK ");

    struct Case {
        const char* arguments;
        const char* cdrecordArgument;
    };
    for (Case k : {Case{"fast", "blank=fast"}, Case{"please all now", "blank=all"}}) {
        ASSERT_EQ(world.run("insert 1 CD-RW '" + iso + "'"), 0);
        auto lines = c->command(std::string("blank ") + k.arguments, 60);
        ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
        EXPECT_TRUE(hasLine(lines, "HINT writer reserved")) << joinLines(lines);
        EXPECT_TRUE(hasLine(lines, "HINT cdrecord started")) << joinLines(lines);
        EXPECT_TRUE(hasLine(lines, "HINT percentDone 100.000000")) << joinLines(lines);
        EXPECT_TRUE(hasPrefix(lines, "CDRECORD ")) << joinLines(lines);
        EXPECT_NE(serverLog(server).find(k.cdrecordArgument), std::string::npos) << k.arguments;
        // The disc is empty now.
        EXPECT_NE(world.status(1).find("blank"), std::string::npos) << world.status(1);
        EXPECT_EQ(isoListing(world.image(1)).find("/old.txt"), std::string::npos);
    }

    // A word that is no mode shows cdrecord's help and blanks nothing.
    ASSERT_EQ(world.run("insert 1 CD-RW '" + iso + "'"), 0);
    auto lines = c->command("blank everything", 60);
    EXPECT_EQ(finalLine(lines), "ERR blank: all, fast or session?") << joinLines(lines);
    EXPECT_NE(serverLog(server).find("blank=help"), std::string::npos);
    EXPECT_NE(isoListing(world.image(1)).find("/old.txt"), std::string::npos);

    // A CD-R cannot be blanked, and the reply says so; the writer is free
    // for the next job.
    ASSERT_EQ(world.run("insert 1 CD-R '" + iso + "'"), 0);
    lines = c->command("blank fast", 60);
    EXPECT_EQ(finalLine(lines), "ERR A CD-R cannot be blanked.") << joinLines(lines);
    EXPECT_NE(isoListing(world.image(1)).find("/old.txt"), std::string::npos);
    ASSERT_EQ(world.run("insert 1 CD-RW '" + iso + "'"), 0);
    EXPECT_EQ(finalLine(c->command("blank fast", 60)), "OK cdrecord success");
}

TEST(Copy, ThreeCopiesOfADataCDWithCdrecord)
{
    ServerInstance server;
    DiscWorld world(server);
    TempDir tmp("copy");
    std::string iso = makeISO(tmp, "master", "master.txt", "the master");
    ASSERT_EQ(world.run("insert 0 CD-ROM '" + iso + "'"), 0);
    ASSERT_EQ(world.run("autoload 1 CD-R 3"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    // (No verification here: its reload of the disc would hand each copy
    // to the autoloader before it is read.)
    EXPECT_EQ(c->reply("setCopies 3"), "OK ");
    auto lines = c->command("burnCopy", 120);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(linesStarting(lines, "INFO Please insert the master CD into the drive No. 1 (").size(), 1u)
        << joinLines(lines);
    EXPECT_EQ(linesStarting(lines, "HINT cdrecord started").size(), 3u) << joinLines(lines);
    EXPECT_TRUE(hasPrefix(lines, "HINT percentDone")) << joinLines(lines);
    std::string log = serverLog(server);
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(log.find("cdrecord success (copy " + std::to_string(n) + ")"), std::string::npos) << n;
    // wodim takes the size from the master's ISO header only for a disc
    // that is closed: no -multi.
    EXPECT_NE(log.find("-isosize"), std::string::npos);
    EXPECT_EQ(log.find("-multi -isosize"), std::string::npos);

    // Each copy was ejected (the autoloader took it out), the master's tray
    // is open at the end, with the master still in it.
    std::string taken = captureShell("ls '" + server.path("sim/output") + "'/*.img");
    int copies = 0;
    for (size_t at = 0, end; (end = taken.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string disc = taken.substr(at, end - at);
        EXPECT_NE(isoListing(disc).find("/master.txt"), std::string::npos) << disc;
        ++copies;
    }
    EXPECT_EQ(copies, 3) << taken;
    EXPECT_NE(world.status(0).find("open"), std::string::npos) << world.status(0);
    EXPECT_NE(isoListing(world.image(0)).find("/master.txt"), std::string::npos);
}

// A copy uploads nothing: its record's upload time is what the connection
// stored for its last burnSession, none on a fresh connection; the burning
// time is the copy's own.
TEST(Copy, TheRecordOfACopyHasNoUploadTime)
{
    ServerInstance server;
    DiscWorld world(server);
    TempDir tmp("copy-record");
    ASSERT_EQ(world.run("insert 0 CD-ROM '" + makeISO(tmp, "master", "m.txt", "the master") + "'"), 0);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    auto lines = c->command("burnCopy", 120);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    std::istringstream record(readFile(server.path("log/sessions")));
    std::vector<std::string> f;
    for (std::string w; record >> w;)
        f.push_back(w);
    ASSERT_EQ(f.size(), 8u) << readFile(server.path("log/sessions"));
    EXPECT_EQ(f[3], "00:00:00");                                            // upload time
    EXPECT_TRUE(f[4].rfind("00:00:", 0) == 0 && f[4].size() == 8) << f[4];  // burning time
    EXPECT_EQ(f[6], "C");
    EXPECT_EQ(f[7], "OK");
}

// Each kind of master with each copy program, in a world whose first drive
// is a CD writer holding the master (an audio master is written there by
// the test itself). The masters are as long as a real CD's shortest track,
// 4 seconds (300 sectors): cdrdao refuses to copy anything shorter.
TEST(Copy, DataAndAudioMastersWithCdrecordAndCdrdao)
{
    struct Case {
        bool audio;
        bool cdrdao;
        const char* expected;  // final reply
    };
    for (Case k : {Case{false, true, "OK cdrecord success"}, Case{true, true, "OK cdrecord success"},
                   Case{true, false, "ERR the master is an audio CD: it can only be copied with cdrdao"}}) {
        SCOPED_TRACE(std::string(k.audio ? "audio" : "data") + (k.cdrdao ? " with cdrdao" : " with cdrecord"));
        ServerInstance server;
        DiscWorld world(server, false);
        ASSERT_EQ(world.run("add 0,0,0 /dev/scd0 SIMUL 'CD-RW W0' 1.0 WORM CD:48 CD-R:48 CD-RW:24"), 0);
        ASSERT_EQ(world.run("add 1,0,0 /dev/scd1 SIMUL 'DVD-RW/DVD+RW W1' 1.0 WORM CD:48 CD-R:48 CD-RW:24 DVD:16 "
                            "DVD-R:16 DVD-RW:6 DVD+R:16 DVD+RW:8"),
                  0);
        TempDir tmp("copy-kinds");
        if (k.audio) {
            ASSERT_EQ(runShell("sox -n -r 44100 -c 2 -b 16 '" + tmp.file("a.wav") + "' synth 4 sine 440"), 0);
            ASSERT_EQ(world.run("insert 0 CD-R"), 0);
            ASSERT_EQ(world.tool("cdrecord-dummy",
                                 "dev=/dev/scd0 -pad -audio '" + tmp.file("a.wav") + "' '" + tmp.file("a.wav") + "'"),
                      0);
            ASSERT_NE(world.status(0).find("audio"), std::string::npos) << world.status(0);
        } else {
            ASSERT_EQ(world.run("insert 0 CD-R '" + makeISO(tmp, "m", "m.txt", std::string(400000, 'm')) + "'"), 0);
        }
        ASSERT_EQ(world.run("insert 1 CD-R"), 0);
        startDiscServer(server, world, {k.cdrdao ? "cdrdao=on" : "cdrdao=off"});
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("setVerify"), "OK ");
        auto lines = c->command("burnCopy", 120);
        ASSERT_EQ(finalLine(lines), k.expected) << joinLines(lines);
        EXPECT_TRUE(hasPrefix(lines, "INFO Please insert the master CD into the drive No. 1 (SIMUL CD-RW W0"))
            << joinLines(lines);
        if (std::string(k.expected).rfind("OK", 0) != 0)
            continue;
        std::string copy = world.status(1);
        if (k.audio) {
            EXPECT_NE(copy.find("audio"), std::string::npos) << copy;
            EXPECT_FALSE(hasLine(lines, "HINT verifying")) << joinLines(lines);  // audio is not verified
        } else {
            EXPECT_NE(isoListing(world.image(1)).find("/m.txt"), std::string::npos);
            EXPECT_TRUE(hasLine(lines, "HINT verifying")) << joinLines(lines);
        }
        EXPECT_NE(serverLog(server).find(k.cdrdao ? "Server::run_cdrdaoCopy" : "Server::run_cdrecordCopy"),
                  std::string::npos);
        // cdrdao 1.2.4 opens no bus address: the real one is given the
        // drives' block devices.
        if (k.cdrdao) {
            bool real = ServerInstance::withRealTools();
            std::string devices = std::string("--source-device ") + (real ? "/dev/sr0" : "0,0,0") + " --device " +
                                  (real ? "/dev/sr1" : "1,0,0");
            EXPECT_NE(lastRun(server, ServerInstance::toolProgram("cdrdao")).find(devices), std::string::npos)
                << lastRun(server, ServerInstance::toolProgram("cdrdao"));
        }
    }
}

// Plain ISO 9660 names are cut to 31 characters: two longer names are not
// on the disc under their own names, and the verifier finds both missing.
TEST(Verify, TwoDifferencesEndTheBurnWithTwoVerifyErrors)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession names"), "OK ");
    EXPECT_EQ(c->reply("setVerify"), "OK ");
    for (const char* name :
         {"a-name-far-too-long-for-plain-iso-9660.txt", "another-name-too-long-for-iso-9660.txt", "short.txt"})
        EXPECT_EQ(finalOf(withBytes(*c, std::string("putFile /") + name + " 2 644 1000000000", "x\n")),
                  "OK file stored");
    auto lines = c->command("burnSession", 120);
    EXPECT_EQ(finalLine(lines), "ERR 2 verify errors") << joinLines(lines);
    EXPECT_EQ(linesStarting(lines, "DEZovivuv error:").size(), 2u) << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT verifying")) << joinLines(lines);
}

// The verifier reads at the simulated drive's speed only on a slow clock:
// it is started through a small script that slows the world down for it
// (and speeds it up again shortly after), so that there is time to cancel.
// (With the real tools it reads the emulated disc at the reader's top
// speed, which leaves that time as well.)
TEST(Verify, ACancelledVerificationEndsQuietlyAndTheJobGoesOn)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    std::string bin = ServerInstance::binary("");
    std::string script = server.path("slow-verifier");
    writeFile(script, "#!/bin/sh\n" + bin + "drivesim timescale 1 >/dev/null 2>&1\n(sleep 2; " + bin +
                          "drivesim timescale 0) >/dev/null 2>&1 &\nexec " + ServerInstance::toolProgram("verify") +
                          " \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    startDiscServer(server, world, {ServerInstance::toolPathKey("verify") + "=" + script});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession big"), "OK ");
    EXPECT_EQ(c->reply("setVerify"), "OK ");
    std::string data(24 << 20, 'v');
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /big.bin " + std::to_string(data.size()) + " 644 1000000000", data)),
              "OK file stored");
    c->send("burnSession");
    std::vector<std::string> lines;
    bool sent = false;
    for (;;) {
        auto line = c->readLine(120);
        ASSERT_TRUE(line.has_value()) << joinLines(lines);
        lines.push_back(*line);
        if (!sent && line->rfind("DEZovivuv 1 MB", 0) == 0) {
            c->send("cancel");
            sent = true;
        }
        if (line->rfind("OK ", 0) == 0 || line->rfind("ERR ", 0) == 0)
            break;
    }
    EXPECT_TRUE(sent) << joinLines(lines);
    EXPECT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    // It stopped long before the end of the 24 MB.
    EXPECT_LT(linesStarting(lines, "DEZovivuv ").size(), 12u) << joinLines(lines);
    EXPECT_NE(serverLog(server).find("cancelling DEZovivuv..."), std::string::npos);
}

// setBlankTOC: a rewritable disc is blanked quickly before the write, so
// the new session is the only one on it.
TEST(Blank, BlankTOCBeforeAWrite)
{
    ServerInstance server;
    DiscWorld world(server);
    TempDir tmp("blanktoc");
    std::string iso = makeISO(tmp, "old", "old.txt", "old data");
    ASSERT_EQ(world.run("insert 1 CD-RW '" + iso + "' appendable"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession fresh"), "OK ");
    EXPECT_EQ(c->reply("setRockRidge"), "OK ");
    EXPECT_EQ(c->reply("setBlankTOC"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /new.txt 3 644 1000000000", "new")), "OK file stored");
    auto lines = c->command("burnSession multi", 120);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT blanking TOC")) << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT percentDone 100.000000")) << joinLines(lines);
    EXPECT_NE(lastRun(server, ServerInstance::toolProgram("cdrecord")).find("-data"), std::string::npos);
    std::string status = world.status(1);
    EXPECT_EQ(status.find("[2:"), std::string::npos) << status;  // one session only
    std::string listing = isoListing(world.image(1));
    EXPECT_NE(listing.find("/new.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("/old.txt"), std::string::npos) << listing;
}
