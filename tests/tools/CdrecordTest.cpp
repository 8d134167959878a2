// Transcripts of the simulated cdrecord, read through the server's patterns.
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>

#include "ServerParsers.h"
#include "ToolRun.h"

using namespace tooltest;

namespace {

// One cdrecord-dummy run seen three ways: the raw result, its output cut into lines by
// serverLines, and the facts the server's parser draws from those lines. Tests check r.rc for the
// exit status, lines for exact wording, and facts for what the server would conclude.
struct Burn {
    Result r;
    std::vector<std::string> lines;
    CdrecordFacts facts;
};

Burn cdrecord(const World& w, const std::vector<std::string>& args, const std::string& stdinFile = "")
{
    Burn b;
    b.r = w.run("cdrecord-dummy", args, true, stdinFile);
    b.lines = serverLines(b.r.out);
    b.facts = cdrecordFacts(b.lines);
    return b;
}

// Lists the Rock Ridge paths in an image. The exit status is dropped, so a failing isoinfo shows
// up as a path that the caller's find() misses.
std::string isoinfoFiles(const std::string& image, long session = -1)
{
    std::vector<std::string> argv{"isoinfo", "-i", image, "-f", "-R"};
    // The default of -1 leaves -T out and isoinfo reads the volume at the start of the image. A
    // value from 0 up is the start sector of the session to read, such as the next address that
    // -msinfo gave before that session was written.
    if (session >= 0) {
        argv.push_back("-T");
        argv.push_back(std::to_string(session));
    }
    return runPlain(argv).out;
}

class CdrecordTest : public ::testing::Test {
protected:
    World w;
    // Builds the source tree for the image tests: one tiny file, and one of 2600000 bytes in a
    // subdirectory. The big file alone fills 1270 sectors of 2048 bytes, which the capacity tests
    // rely on: an image of this tree can't fit on a disc of 1000 blocks.
    std::string dataDir()
    {
        std::string d = w.path("src");
        writeFile(d + "/hello.txt", "hello world\n");
        std::string big(2600000, 'x');
        // Replaces every seventh byte, so the content isn't one repeated letter: offset 0 gets
        // 'a', 7 gets 'h', 28 gets 'c' (28 % 26 = 2), and the bytes between stay 'x'.
        for (size_t i = 0; i < big.size(); i += 7)
            big[i] = (char)('a' + i % 26);
        writeFile(d + "/sub/big.bin", big);
        return d;
    }
};

TEST_F(CdrecordTest, ScanbusListsDrivesAsTheServerReadsThem)
{
    // Run without a dev= argument, so the listing covers the default world that the fixture's
    // World sets up.
    Result r = w.run("cdrecord-dummy", {"-scanbus"});
    ASSERT_EQ(0, r.rc);
    int drives = 0;
    for (const std::string& l : serverLines(r.out)) {
        // Lines that name no drive type are skipped, among them bus headings and empty addresses
        // such as "1,2,0 102) *". Whatever passes must parse as a drive, or the test stops there.
        if (l.find("CD-ROM") == std::string::npos && l.find("WORM") == std::string::npos)
            continue;
        int b, t, u;
        // The leading blank in the format skips the tab before the address. All three numbers must
        // convert, and a quote must follow somewhere, because the names are read from the quoted
        // fields.
        ASSERT_EQ(3, sscanf(l.c_str(), " %d,%d,%d", &b, &t, &u)) << l;
        ASSERT_NE(std::string::npos, l.find('\'')) << l;
        ++drives;
    }
    EXPECT_EQ(3, drives);
    // Vendor, product and revision are padded to the fixed inquiry widths of 8, 16 and 4
    // characters, hence the blanks after SIMUL. The number before the bracket is bus * 100 +
    // target: 1,0,0 gives 100 and 1,2,0 gives 102.
    EXPECT_NE(std::string::npos, r.out.find("\t1,0,0\t100) 'SIMUL   ' 'DVD-RW/DVD+RW W1' '1.00' Removable CD-ROM\n"));
    EXPECT_NE(std::string::npos, r.out.find("\t1,2,0\t102) *\n"));
}

// What the writer detection makes of the default world: the drives in scan
// order, whose block devices must be /dev/scd0, 1, 2 as the detection numbers
// them, a reader and two CD/DVD writers; and the name -inq gives each.
TEST_F(CdrecordTest, DetectionFindsTheDefaultWorldAtTheDevicesItDerives)
{
    Result r = w.run("cdrecord-dummy", {"-scanbus"});
    ASSERT_EQ(0, r.rc);
    struct Found {
        std::string devArg, displayName, key;
        bool cdWriter;
    };
    std::vector<Found> found;
    for (const std::string& l : serverLines(r.out)) {
        // An empty result means that the line describes no drive. The lines that do are kept in
        // scan order, since the index in found is used below as the number of the block device.
        std::optional<ScanbusDrive> d = scanbusDriveOf(l.c_str(), "");
        if (!d)
            continue;
        DriveNames names = driveNamesOf(d->quotedNames);
        found.push_back(
            {d->devArg.str(), names.displayName.str(), names.key.str(), recognisedAsCdWriter(names.displayName)});
    }
    // This has to be an ASSERT: the checks below index found[0] to found[2].
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ("0,0,0", found[0].devArg);
    // The vendor keeps its padding to 8 characters and a blank follows it, which makes four blanks
    // after SIMUL. "SIMUL    CD-ROM R48" is 19 characters long; whatever the display name holds
    // after that is left out of the comparison.
    EXPECT_EQ("SIMUL    CD-ROM R48", found[0].displayName.substr(0, 19));
    // The key carries the same names with the blanks removed.
    EXPECT_EQ("device.SIMULCD-ROMR48", found[0].key);
    EXPECT_FALSE(found[0].cdWriter);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(found[i].cdWriter);
        EXPECT_NE(std::string::npos, found[i].displayName.find("DVD-RW"));
        EXPECT_NE(std::string::npos, found[i].displayName.find("DVD+"));
    }
    EXPECT_EQ("1,0,0", found[1].devArg);
    EXPECT_EQ("device.SIMULDVD-RW/DVD+RWW1", found[1].key);
    EXPECT_EQ("1,1,0", found[2].devArg);
    for (size_t i = 0; i < found.size(); ++i) {
        // The block device the detection derives for the i-th drive of the
        // scan names the same simulated drive as its dev= address.
        EXPECT_EQ(w.image(found[i].devArg), w.image("/dev/scd" + std::to_string(i)));
        // The address taken from the scan is fed back as dev=, which shows that the derived
        // argument really opens a drive.
        Result inq = w.run("cdrecord-dummy", {"dev=" + found[i].devArg, "-inq"}, true);
        EXPECT_EQ(0, inq.rc);
        EXPECT_TRUE(hasLine(serverLines(inq.out), "Vendor_info    : 'SIMUL   '"));
    }
}

TEST_F(CdrecordTest, ScanbusDoesNotSeeSrDevicesAndAtapiScanFindsIdeDrives)
{
    // Starts again from a world without drives, so that the /dev/sr0 drive added next is the only
    // one and the scan has nothing else to find.
    w.sim({"init", "--empty", "--timescale", "0"});
    w.sim({"add", "0,0,0", "/dev/sr0", "SIMUL", "CD-RW X", "1.00", "CD:24", "CD-R:16"});
    Result plain = w.run("cdrecord-dummy", {"-scanbus"});
    // With no drive visible to it the scan fails as a whole: exit status 255, nothing on standard
    // output, and the reason on standard error.
    EXPECT_EQ(255, plain.rc);
    EXPECT_EQ("", plain.out);
    EXPECT_NE(std::string::npos, plain.err.find("Cannot open SCSI driver!"));
    // The drive is still usable by its block device name.
    EXPECT_EQ(0, w.run("cdrecord-dummy", {"dev=/dev/sr0", "-inq"}).rc);

    w.sim({"add", "1,0,0", "/dev/hdc", "SIMUL", "CD-RW IDE", "1.00", "CD:24", "CD-R:16"});
    Result atapi = w.run("cdrecord-dummy", {"dev=ATAPI", "-scanbus"});
    EXPECT_EQ(0, atapi.rc);
    EXPECT_NE(std::string::npos, atapi.err.find("WARNING: the ATAPI: method is considered deprecated"));
    // The product name is padded to 16 characters, nine of text and seven blanks. The check after
    // it leaves out the closing quote, so it would catch the /dev/sr0 drive whatever its padding.
    EXPECT_NE(std::string::npos, atapi.out.find("'CD-RW IDE       '"));
    EXPECT_EQ(std::string::npos, atapi.out.find("'CD-RW X"));
}

TEST_F(CdrecordTest, InquiryAndUnknownDevice)
{
    // /dev/scd2 is the third drive of the default scan, the writer at 1,1,0, so the answer must
    // carry W2.
    Result r = w.run("cdrecord-dummy", {"dev=/dev/scd2", "-inq"});
    ASSERT_EQ(0, r.rc);
    EXPECT_NE(std::string::npos, r.out.find("Vendor_info    : 'SIMUL   '\n"));
    EXPECT_NE(std::string::npos, r.out.find("Identification : 'DVD-RW/DVD+RW W2'\n"));
    EXPECT_NE(std::string::npos, r.out.find("Revision       : '1.00'\n"));
    // The default world has no drive at 5,0,0. The whole two-line message is compared, including
    // the blank before the first line break.
    Result none = w.run("cdrecord-dummy", {"dev=5,0,0", "-inq"});
    EXPECT_EQ(255, none.rc);
    EXPECT_NE(std::string::npos, none.err.find("wodim: No such file or directory. \nCannot open SCSI driver!\n"));
    Result devices = w.run("cdrecord-dummy", {"--devices"});
    EXPECT_EQ(3, devices.rc);  // wodim exits with the number of drives found
    EXPECT_NE(std::string::npos, devices.out.find(" 1  dev='/dev/scd1'\trwrw-- : 'SIMUL' 'DVD-RW/DVD+RW W1'\n"));
    Result v = w.run("cdrecord-dummy", {"-version"});
    EXPECT_EQ(0, v.rc);
    // A find() result of 0 means that standard error begins with this line; finding it further
    // down would not do.
    EXPECT_EQ(0u, v.err.find("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n"));
    // The server learns from -help that the grace time can be set.
    Result help = w.run("cdrecord-dummy", {"-help"}, true);
    EXPECT_EQ(0, help.rc);
    EXPECT_NE(std::string::npos, help.out.find("\tgracetime=#\tset the grace time before starting to write to #.\n"));
}

// What the server's "is a disc ready?" question (-inq -V) concludes.
TEST_F(CdrecordTest, UnitReadyTraceTellsTrayAndMediumState)
{
    // Each call is a new run of the tool. That matters below, where a fault with a count is used
    // up by one call after another.
    auto ask = [&] { return cdrecord(w, {"dev=1,0,0", "-inq", "-V"}).facts; };
    CdrecordFacts f = ask();
    // The drive starts out empty with its tray closed. "No medium" alone therefore can't tell the
    // two tray states apart, and trayOpen is checked next to it.
    EXPECT_FALSE(f.lines.unitReady());
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_EQ(0, f.lines.trayOpen);

    w.sim({"eject", "1,0,0"});
    f = ask();
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_EQ(1, f.lines.trayOpen);

    // Loading an empty tray closes it but brings no disc: noMedium stays set while trayOpen goes
    // back to 0.
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-load"}).rc);
    f = ask();
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_EQ(0, f.lines.trayOpen);

    w.sim({"insert", "1,0,0", "CD-R"});
    EXPECT_TRUE(ask().lines.unitReady());
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-eject"}).rc);
    EXPECT_EQ(1, ask().lines.trayOpen);
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-load"}).rc);
    EXPECT_TRUE(ask().lines.unitReady());  // the disc was still in the tray
    // Taking the disc out leaves the tray open, unlike the empty drive at the start of the test.
    w.sim({"remove", "1,0,0"});
    f = ask();
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_EQ(1, f.lines.trayOpen);
    w.sim({"insert", "1,0,0", "CD-R"});

    // The count of 2 makes the next two runs report the drive as not ready, with sense code 4 and
    // qualifier 1. The third run finds it ready without any further command to the simulator.
    w.sim({"fault", "1,0,0", "notready", "2"});
    for (int round = 0; round < 2; ++round) {
        f = ask();
        EXPECT_FALSE(f.lines.unitReady());
        EXPECT_EQ(4, f.lines.commandStatus[0].senseCode);
        EXPECT_EQ(1, f.lines.commandStatus[0].senseQualifier);
    }
    EXPECT_TRUE(ask().lines.unitReady());

    // Without a count the fault lasts for one run, so the disc inserted before is seen again by
    // the next one.
    w.sim({"fault", "1,0,0", "nomedium"});
    f = ask();
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_TRUE(ask().lines.unitReady());
}

TEST_F(CdrecordTest, SingleSessionWriteReadsBackWithIsoinfo)
{
    std::string iso = w.path("s1.iso");
    makeIso(dataDir(), iso);
    // The image is counted in 2048-byte sectors, the unit of the block counts checked below.
    long sectors = (long)std::filesystem::file_size(iso) / 2048;
    w.sim({"insert", "1,0,0", "CD-R"});
    Burn b = cdrecord(w, {"dev=1,0,0", "gracetime=2", "speed=16", "-v", "-data", iso});
    ASSERT_EQ(0, b.r.rc) << b.r.out;
    const CdrecordFacts& f = b.facts;
    // The disc is blank, so all of its 359849 blocks are still current when the write starts.
    EXPECT_EQ(359849, f.blocksTotal);
    EXPECT_EQ(359849, f.blocksCurrent);
    // The remaining count is what is left after the image and two more blocks. An image of 1500
    // sectors would leave 359849 - 1500 - 2 = 358347.
    EXPECT_EQ(359849 - sectors - 2, f.blocksRemaining);
    EXPECT_EQ(16, f.speed);
    // Written without -multi, so the disc is closed; the test of the second session expects 0
    // here.
    EXPECT_EQ(1, f.closed);
    EXPECT_EQ(0, f.erasable);
    EXPECT_EQ(25, f.manufacturerIndex);
    EXPECT_TRUE(f.lines.countdown);
    EXPECT_TRUE(f.lines.fixating);
    EXPECT_TRUE(f.lines.fixated);
    EXPECT_EQ(1, f.lines.burnFree);
    // The megabytes are whole numbers. What counts is that done reaches total, which shows that
    // the last progress line covers the full image.
    EXPECT_EQ(2, f.lines.mbTotal);
    EXPECT_EQ(2, f.lines.mbDone);
    EXPECT_EQ(100, f.lines.fifo);
    EXPECT_GE(f.progressLines, 2);
    EXPECT_EQ("", f.firstErrorText());
    EXPECT_TRUE(hasLine(b.lines, "Track 01: Total bytes read/written: "));

    // Reads the simulated disc's own image file, so this checks what was stored and not what the
    // tool printed.
    EXPECT_NE(std::string::npos, isoinfoFiles(w.image("1,0,0")).find("/sub/big.bin"));
    CdrecordFacts toc = cdrecord(w, {"dev=1,0,0", "-toc"}).facts;
    EXPECT_EQ(0, toc.lines.lastTrackStart);
    EXPECT_EQ(2, toc.lines.tocTrackLines);  // the track and the lead-out
    // A closed disc has no next writable address.
    Burn ms = cdrecord(w, {"dev=1,0,0", "-msinfo"});
    EXPECT_EQ(0, ms.r.rc);
    // The exit status is 0 even here, so the server has to learn from the parsed ending that no
    // session can be appended.
    EXPECT_TRUE(ms.facts.ended(CdrecordLines::Ending::firstWritableAddress));
}

TEST_F(CdrecordTest, BlankDiscAnswersTocAndMsinfoLikeTheRealDrive)
{
    w.sim({"insert", "1,0,0", "CD-R"});
    // Reading the table of contents of a blank disc also exits with 0. The parsed tocUnreadable
    // flag, with no track lines, is what marks the disc as blank.
    Burn toc = cdrecord(w, {"dev=1,0,0", "-toc"});
    EXPECT_EQ(0, toc.r.rc);
    EXPECT_TRUE(toc.facts.lines.tocUnreadable);
    EXPECT_EQ(0, toc.facts.lines.tocTrackLines);
    // Called without merging into a Burn because the two streams are checked apart: standard
    // output must stay empty while the message goes to standard error.
    Result ms = w.run("cdrecord-dummy", {"dev=1,0,0", "-msinfo"});
    EXPECT_EQ(0, ms.rc);
    EXPECT_EQ("", ms.out);
    EXPECT_NE(std::string::npos, ms.err.find("wodim: Cannot read session offset\n"));
}

TEST_F(CdrecordTest, SecondSessionIsAppendedAndReadBackAsLastSession)
{
    std::string src = dataDir();
    std::string s1 = w.path("s1.iso");
    makeIso(src, s1);
    w.sim({"insert", "1,0,0", "CD-R"});
    // With -multi the disc stays open, which the -msinfo call below needs: on a closed disc it
    // finds no next writable address.
    Burn first = cdrecord(w, {"dev=1,0,0", "-multi", "-v", "-data", s1});
    ASSERT_EQ(0, first.r.rc);
    EXPECT_EQ(0, first.facts.closed);

    Result ms = w.run("cdrecord-dummy", {"dev=1,0,0", "-msinfo"});
    ASSERT_EQ(0, ms.rc);
    CdrecordFacts sessions = cdrecordFacts(serverLines(ms.out));
    // Without this ASSERT the two session addresses read next could be values that no line had
    // set, and the second image would be built from them.
    ASSERT_TRUE(sessions.lines.sessionsRead) << ms.out;
    long last = sessions.lines.lastSessionStart, next = sessions.lines.nextSessionStart;
    long s1sectors = (long)std::filesystem::file_size(s1) / 2048;
    EXPECT_EQ(0, last);
    // The next session starts 11400 sectors after the end of the first image. With 1500 sectors in
    // the first, it would start at 12900.
    EXPECT_EQ(s1sectors + 11400, next);

    writeFile(w.path("src2/second.txt"), "the second session\n");
    std::string s2 = w.path("s2.iso");
    // -C gives the start of the last session and the address where the new one will lie, so the
    // sector numbers inside the new image fit its place on the disc. -M merges in the tree of the
    // first session. Without it hello.txt would be missing from the second session's listing.
    makeIso(w.path("src2"), s2, {"-C", std::to_string(last) + "," + std::to_string(next), "-M", w.image("1,0,0")});
    Burn second = cdrecord(w, {"dev=1,0,0", "-multi", "-v", "-data", s2});
    ASSERT_EQ(0, second.r.rc) << second.r.out;
    // The current count is now what is left from the new session's start to the end of the disc.
    EXPECT_EQ(359849 - next, second.facts.blocksCurrent);
    EXPECT_TRUE(hasLine(second.lines, "Starting new track at sector: " + std::to_string(next)));
    EXPECT_TRUE(hasLine(second.lines, "Track 02: Total bytes read/written"));

    // Reads the volume that starts at the second session. Both files must be there: second.txt
    // because it was just written, and hello.txt through the merged tree.
    std::string files = isoinfoFiles(w.image("1,0,0"), next);
    EXPECT_NE(std::string::npos, files.find("/second.txt")) << files;
    EXPECT_NE(std::string::npos, files.find("/hello.txt")) << files;
    CdrecordFacts toc = cdrecord(w, {"dev=1,0,0", "-toc"}).facts;
    EXPECT_EQ(next, toc.lines.lastTrackStart);
    Result ms2 = w.run("cdrecord-dummy", {"dev=1,0,0", "-msinfo"});
    // The first number of the -msinfo answer is the start of the last session, which has moved
    // from 0 to the address that was "next" before.
    EXPECT_EQ(0u, ms2.out.find(std::to_string(next) + ","));
}

TEST_F(CdrecordTest, AudioTracksWithDao)
{
    // Makes two stereo tracks of two seconds at 44100 Hz and 16 bits, the CD audio format. They
    // are shorter than the four seconds written per track, so -pad has work to do.
    for (const char* t : {"t1.wav", "t2.wav"}) {
        Result s =
            runPlain({"sox", "-n", "-b", "16", "-r", "44100", "-c", "2", w.path(t), "synth", "2", "sine", "440"});
        ASSERT_EQ(0, s.rc) << s.out;
    }
    w.sim({"insert", "1,1,0", "CD-R"});
    Burn b = cdrecord(w, {"dev=1,1,0", "speed=8", "-v", "-pad", "-dao", w.path("t1.wav"), w.path("t2.wav")});
    ASSERT_EQ(0, b.r.rc) << b.r.out;
    EXPECT_TRUE(hasLine(b.lines, "TOC Type: 0 = CD-DA"));
    EXPECT_EQ(2, countLines(b.lines, "Starting new track at sector: "));
    // Two seconds are padded to the shortest track wodim writes, 4 s.
    EXPECT_TRUE(hasLine(b.lines, "Track 02: audio    0 MB (00:02.00) no preemp pad      padsize:  344 KB (00:02.00)"));
    EXPECT_NE(std::string::npos, b.r.out.find("in real SAO mode for single session."));
    EXPECT_EQ(2048, b.facts.sectorSize);
    Result toc = w.run("cdrecord-dummy", {"dev=1,1,0", "-toc"});
    // Four seconds at 75 sectors each put track 2 at sector 300. The bracket counts in 512-byte
    // units, 300 * 4 = 1200, and the time adds the two-second offset of a CD: 4 s + 2 s gives
    // 00:06:00.
    EXPECT_NE(std::string::npos,
              toc.out.find("track:   2 lba:       300 (     1200) 00:06:00 adr: 1 control: 0 mode: -1"))
        << toc.out;
}

TEST_F(CdrecordTest, OnTheFlyFromStandardInput)
{
    std::string iso = w.path("fly.iso");
    makeIso(dataDir(), iso);
    long sectors = (long)std::filesystem::file_size(iso) / 2048;
    w.sim({"insert", "1,0,0", "CD-R"});
    // Standard input has no size the tool could look up, so tsize announces it in sectors (the "s"
    // suffix). With it the block counts come out as for a file named on the command line.
    Burn b = cdrecord(w, {"dev=1,0,0", "-v", "tsize=" + std::to_string(sectors) + "s", "-waiti", "-data", "-"}, iso);
    ASSERT_EQ(0, b.r.rc) << b.r.out;
    EXPECT_EQ(359849 - sectors - 2, b.facts.blocksRemaining);
    EXPECT_EQ(b.facts.lines.mbTotal, b.facts.lines.mbDone);
    EXPECT_NE(std::string::npos, isoinfoFiles(w.image("1,0,0")).find("/hello.txt"));

    w.sim({"insert", "1,1,0", "CD-R"});
    // The same input without tsize: the total is reported as 0 sectors, a warning takes the place
    // of the size check, and progress lines lack the "of N MB" part. The write must succeed all
    // the same.
    Burn unknown = cdrecord(w, {"dev=1,1,0", "-v", "-data", "-"}, iso);
    ASSERT_EQ(0, unknown.r.rc);
    EXPECT_TRUE(hasLine(unknown.lines, "Track 01: data  unknown length"));
    EXPECT_TRUE(hasLine(unknown.lines, "Total size:        0 MB (00:00.00) = 0 sectors"));
    EXPECT_TRUE(hasLine(unknown.lines, "wodim: WARNING: Total disk size unknown. Data may not fit on disk."));
    EXPECT_TRUE(hasLine(unknown.lines, "Track 01:    1 MB written (fifo 100%)"));
    EXPECT_NE(std::string::npos, isoinfoFiles(w.image("1,1,0")).find("/hello.txt"));
}

TEST_F(CdrecordTest, OnTheFlyFromARunningMkisofs)
{
    std::string dir = dataDir();
    // The size must be asked with the same -R and -J as in the pipeline below. Other tree options
    // would give an image of another length than tsize announces.
    Result size = runPlain({"mkisofs", "-print-size", "-quiet", "-R", "-J", dir});
    ASSERT_EQ(0, size.rc);
    long sectors = std::stol(size.out);
    w.sim({"insert", "1,0,0", "CD-R"});
    // mkisofs's messages go their own way; its image is cdrecord's input.
    std::string pipeline = "mkisofs -R -J -gui " + dir + " 2>/dev/null | " + binDir() +
                           "/cdrecord-dummy dev=1,0,0 -multi -v tsize=" + std::to_string(sectors) + "s -waiti -data -";
    // The shell returns the status of the last command in the pipe, so r.rc is that of
    // cdrecord-dummy. This run bypasses w.run, hence the environment variable that points the tool
    // at this test's world.
    Result r = runPlain({"sh", "-c", pipeline}, {"DORizuverSimulation=" + w.path("world")});
    ASSERT_EQ(0, r.rc) << r.out;
    CdrecordFacts f = cdrecordFacts(serverLines(r.out));
    EXPECT_EQ(f.lines.mbTotal, f.lines.mbDone);
    EXPECT_EQ(0, f.closed);
    // Compares the source directory with the disc. This also covers mkisofs, whose own exit status
    // is lost in the pipe.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {dir, "1,0,0"}, true).rc);
}

TEST_F(CdrecordTest, BlankingRewritableAndRefusingWriteOnce)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    w.sim({"insert", "1,0,0", "CD-RW"});
    // The disc is written first, so that the blanking below has something to remove.
    ASSERT_EQ(0, cdrecord(w, {"dev=1,0,0", "-v", "-data", iso}).r.rc);
    CdrecordFacts atip = cdrecord(w, {"dev=1,0,0", "-atip"}).facts;
    EXPECT_EQ(1, atip.erasable);
    Burn blank = cdrecord(w, {"dev=1,0,0", "blank=fast", "speed=4", "-v"});
    ASSERT_EQ(0, blank.r.rc) << blank.r.out;
    EXPECT_TRUE(hasLine(blank.lines, "Starting to write CD/DVD at speed   4.0 in real BLANK mode for single session."));
    EXPECT_TRUE(hasLine(blank.lines, "Blanking PMA, TOC, pregap"));
    EXPECT_TRUE(hasLine(blank.lines, "Blanking time: "));
    // After the fast blank the disc answers like one that was never written.
    EXPECT_TRUE(cdrecord(w, {"dev=1,0,0", "-toc"}).facts.lines.tocUnreadable);

    // Blanking and writing in one run.
    Burn both = cdrecord(w, {"dev=1,0,0", "blank=fast", "-v", "-data", iso});
    ASSERT_EQ(0, both.r.rc) << both.r.out;
    EXPECT_TRUE(hasLine(both.lines, "Blanking PMA, TOC, pregap"));
    EXPECT_TRUE(hasLine(both.lines, "Track 01: Total bytes read/written: "));
    // Both counts must be equal when the write starts, which means the blanking ran first and gave
    // back the space of the earlier session.
    EXPECT_EQ(0, both.facts.blocksCurrent - both.facts.blocksTotal);

    w.sim({"insert", "1,1,0", "CD-R"});
    // A write-once disc refuses the blank command. The drive's sense text is what the server takes
    // as the first error.
    Burn refused = cdrecord(w, {"dev=1,1,0", "blank=fast", "-v"});
    EXPECT_EQ(255, refused.r.rc);
    EXPECT_TRUE(hasLine(refused.lines, "wodim: Cannot blank disk, aborting."));
    EXPECT_EQ("invalid field in cdb", refused.facts.firstErrorText());
}

TEST_F(CdrecordTest, NoDiscWhenWriting)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    // No disc is inserted here: the default drive is empty with its tray closed, which is why the
    // sense text names that tray state.
    Burn b = cdrecord(w, {"dev=1,0,0", "-v", "-data", iso});
    EXPECT_EQ(255, b.r.rc);
    EXPECT_TRUE(hasLine(b.lines, "wodim: No disk / Wrong disk!"));
    EXPECT_EQ("medium not present - tray closed", b.facts.firstErrorText());
}

TEST_F(CdrecordTest, InjectedFaultsAsTheServerSeesThem)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    // lastChance tells whether the countdown was reached before the failure. "maynotfit" stops
    // before it with 255, while the write and fixate errors come after it and exit with 254. A
    // fixate error yields no error text, so there the exit status has to tell.
    struct Case {
        const char* fault;
        int rc;
        std::string errorText;
        bool lastChance;
    } cases[] = {
        {"writeerror", 254, "write error", true},
        {"maynotfit", 255, "may not fit", false},
        {"fixateerror", 254, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case starts on a fresh disc, since the run before it has written to the old one.
        w.sim({"insert", "1,0,0", "CD-R"});
        w.sim({"fault", "1,0,0", c.fault});
        Burn b = cdrecord(w, {"dev=1,0,0", "-v", "-data", iso});
        EXPECT_EQ(c.rc, b.r.rc);
        EXPECT_EQ(c.errorText, b.facts.firstErrorText());
        EXPECT_EQ(c.lastChance, b.facts.lines.countdown);
        // A fault strikes once; the next write succeeds.
        w.sim({"insert", "1,0,0", "CD-R"});
        EXPECT_EQ(0, cdrecord(w, {"dev=1,0,0", "-v", "-data", iso}).r.rc);
    }

    w.sim({"insert", "1,0,0", "CD-R"});
    w.sim({"fault", "1,0,0", "highspeed"});
    Burn hs = cdrecord(w, {"dev=1,0,0", "-v", "-data", iso});
    EXPECT_EQ(255, hs.r.rc);
    EXPECT_TRUE(hs.facts.ended(CdrecordLines::Ending::highSpeedMedium));

    w.sim({"fault", "1,0,0", "kill"});
    // A tool ended by a signal is reported as 1000 plus the signal number, here 1000 + 9 for
    // SIGKILL. Another test expects 1000 + SIGINT in the same way.
    EXPECT_EQ(1009, cdrecord(w, {"dev=1,0,0", "-v", "-data", iso}).r.rc);

    w.sim({"fault", "1,0,0", "reload"});
    // The run stops at the prompt to reload the disc and must end with 255 instead of waiting for
    // an answer.
    Burn rl = cdrecord(w, {"dev=1,0,0", "-v", "-data", iso});
    EXPECT_TRUE(rl.facts.ended(CdrecordLines::Ending::reloadPrompt));
    EXPECT_EQ(255, rl.r.rc);
}

TEST_F(CdrecordTest, HangKeepsSilentForTheGivenSeconds)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    w.sim({"insert", "1,0,0", "CD-R"});
    w.sim({"fault", "1,0,0", "hang", "1"});
    // A steady clock isn't moved by changes to the system time. The check below is a lower bound
    // alone, because a busy machine may make the run longer.
    auto t0 = std::chrono::steady_clock::now();
    Burn b = cdrecord(w, {"dev=1,0,0", "-v", "-data", iso});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The hang is a pause and not a failure: the write goes on afterwards and succeeds.
    EXPECT_EQ(0, b.r.rc);
    EXPECT_GE(secs, 1.0);
}

TEST_F(CdrecordTest, SmallDiscsShowTheRoomLeftAndTheDataThatDoesNotFit)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    long sectors = (long)std::filesystem::file_size(iso) / 2048;
    // 20000 blocks are enough for two small sessions but not for a third. With an image of 1500
    // sectors the first run leaves 20000 - 1500 - 2 = 18498, above the limit of 11249.
    w.sim({"insert", "1,0,0", "CD-R", "capacity=20000"});
    Burn first = cdrecord(w, {"dev=1,0,0", "-multi", "-v", "-data", iso});
    ASSERT_EQ(0, first.r.rc);
    EXPECT_GT(first.facts.blocksRemaining, 11249);
    // The server decides from these counts, when "Last chance to quit"
    // arrives, that a further session would not fit with its lead-in/out.
    Burn second = cdrecord(w, {"dev=1,0,0", "-multi", "-v", "-data", iso});
    ASSERT_EQ(0, second.r.rc);
    // The first session and the 11400 sectors after it are gone: 20000 - 1500 - 11400 = 7100
    // current blocks, of which 5598 remain once the second image is taken off. That is below
    // 11249.
    EXPECT_EQ(20000 - sectors - 11400, second.facts.blocksCurrent);
    EXPECT_LE(second.facts.blocksRemaining, 11249);
    // The order in the transcript matters: the counts must have been printed by the time "Last
    // chance to quit" appears, as the decision is taken at that line.
    size_t blocks = second.r.out.find("Blocks total:");
    ASSERT_NE(std::string::npos, blocks);
    EXPECT_LT(blocks, second.r.out.find("Last chance to quit"));

    w.sim({"insert", "1,1,0", "CD-R", "capacity=1000"});
    Burn full = cdrecord(w, {"dev=1,1,0", "-v", "-data", iso});
    EXPECT_EQ(255, full.r.rc);
    EXPECT_TRUE(full.facts.lines.mayNotFit);
    EXPECT_FALSE(full.facts.lines.countdown);
    // The remaining count goes below zero when the image is too big; 1500 sectors on this disc
    // would give 1000 - 1500 - 2 = -502.
    EXPECT_EQ(1000 - sectors - 2, full.facts.blocksRemaining);
    EXPECT_TRUE(
        hasLine(full.lines, "wodim: Notice: Use -overburn option to write more than the official disk capacity."));
    // With -overburn a little more than the official size is written.
    Burn over = cdrecord(w, {"dev=1,1,0", "-overburn", "-v", "-data", iso});
    EXPECT_EQ(0, over.r.rc) << over.r.out;
}

// The server stops cdrecord at "Last chance to quit" when a further session
// would not fit and writes the disc again without -multi; even at time scale
// 0 nothing may have been written by then.
TEST_F(CdrecordTest, StoppedAtLastChanceNothingIsWritten)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    w.sim({"insert", "1,0,0", "CD-R"});
    bool stopped = false;
    // The grace time gives the stop a window between the "Last chance to quit" line and the first
    // write.
    Result r = w.runStoppingAt("cdrecord-dummy", {"dev=1,0,0", "gracetime=2", "-multi", "speed=8", "-v", "-data", iso},
                               "Last chance to quit", 100, &stopped);
    // If the text never came, the tool ran to its end and the checks below would be about another
    // situation.
    ASSERT_TRUE(stopped) << r.out;
    // wodim ends itself with SIGINT after a SIGTERM, with its timing and
    // fifo lines.
    EXPECT_EQ(1000 + SIGINT, r.rc);
    EXPECT_NE(std::string::npos, r.out.find("\nWriting  time: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("wodim: fifo was 0 times empty")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Starting new track")) << r.out;
    // The simulator's own record and the -toc answer must agree that the disc is still blank.
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("medium CD-R blank"));
    EXPECT_TRUE(cdrecord(w, {"dev=1,0,0", "-toc"}).facts.lines.tocUnreadable);

    // The repeated write closes the disc with its one session.
    Burn again = cdrecord(w, {"dev=1,0,0", "gracetime=2", "speed=8", "-v", "-data", iso});
    ASSERT_EQ(0, again.r.rc);
    EXPECT_EQ(1, again.facts.closed);
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("medium CD-R closed"));
    EXPECT_EQ(2, cdrecord(w, {"dev=1,0,0", "-toc"}).facts.lines.tocTrackLines);
}

TEST_F(CdrecordTest, TwoWritersAtOnceKeepTheirOwnDiscs)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    w.sim({"insert", "1,0,0", "CD-R"});
    w.sim({"insert", "1,1,0", "CD-RW"});
    // A time scale above 0 gives the simulated waits a real length, so that the two runs can
    // overlap.
    w.sim({"timescale", "0.02"});
    Burn b1, b2;
    // Each thread fills its own Burn, and both are joined before the results are read, so the
    // results need no lock. The World is shared by both runs.
    std::thread t1([&] { b1 = cdrecord(w, {"dev=1,0,0", "-multi", "gracetime=1", "-v", "-data", iso}); });
    std::thread t2([&] { b2 = cdrecord(w, {"dev=1,1,0", "gracetime=1", "-v", "-data", iso}); });
    t1.join();
    t2.join();
    EXPECT_EQ(0, b1.r.rc);
    EXPECT_EQ(0, b2.r.rc);
    // The two discs must end in different states, appendable with -multi and closed without it. A
    // run that touched the other drive's disc would show here.
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("medium CD-R appendable"));
    EXPECT_NE(std::string::npos, w.sim({"status", "1,1,0"}).find("medium CD-RW closed"));
    EXPECT_NE(std::string::npos, isoinfoFiles(w.image("1,0,0")).find("/hello.txt"));
    EXPECT_NE(std::string::npos, isoinfoFiles(w.image("1,1,0")).find("/hello.txt"));
}

TEST_F(CdrecordTest, AutoloaderFeedsBlankDiscsAndCollectsWrittenOnes)
{
    std::string iso = w.path("s.iso");
    makeIso(dataDir(), iso);
    // Queues two blank discs for the drive, so one is still to come after the first has been
    // written.
    w.sim({"autoload", "1,0,0", "CD-R", "2"});
    ASSERT_EQ(0, cdrecord(w, {"dev=1,0,0", "-v", "-data", iso}).r.rc);
    // The eject is what moves the written disc to the output directory and lets the next one in.
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-eject"}).rc);
    std::string out = w.path("world/output");
    int images = 0;
    for (auto& e : std::filesystem::directory_iterator(out))
        if (e.path().extension() == ".img") {
            ++images;
            EXPECT_NE(std::string::npos, isoinfoFiles(e.path().string()).find("/hello.txt"));
            std::filesystem::path txt = e.path();
            // Every collected image has a description of the same name with the extension .txt.
            // replace_extension changes the path in place, so it works on a copy.
            std::string desc = readFile(txt.replace_extension(".txt").string());
            EXPECT_NE(std::string::npos, desc.find("status closed")) << desc;
        }
    // One image, although two discs were queued: the second is still blank in the drive.
    EXPECT_EQ(1, images);
    // The next blank disc is already in the drive.
    EXPECT_TRUE(cdrecord(w, {"dev=1,0,0", "-inq", "-V"}).facts.lines.unitReady());
    EXPECT_TRUE(cdrecord(w, {"dev=1,0,0", "-toc"}).facts.lines.tocUnreadable);
}

}  // namespace
