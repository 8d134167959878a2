// The real Debian tools (wodim, readom, genisoimage, growisofs, dvd+rw-tools,
// cdrdao) against the emulated drive: their transcripts read through the
// server's patterns, the discs they write read back with isoinfo and the
// verifier, and the same world answered by the simulated tools alike.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "ServerParsers.h"
#include "ToolRun.h"
#include "WodimMemoryLock.h"

using namespace tooltest;

namespace {

// Fixture that puts one world of simulated drives before two sets of programs. real() runs a
// system tool with the emulation library preloaded, dummyLines() runs a simulated tool, and
// w.sim() changes discs and faults between runs. GoogleTest builds a new fixture object for each
// test, so discs and faults set up in one test are not handed on through w to the next.
class EmulatedDriveTest : public ::testing::Test {
protected:
    World w;
    std::string worldDir() const { return w.dir() + "/world"; }

    // A real tool with the emulated drive preloaded; both streams merged,
    // as the server reads them.
    Result real(const std::vector<std::string>& argv, const std::string& cwd = "") const
    {
        // The preloaded library finds the world through the DORizuverSimulation variable, so both
        // variables have to be set together. cwd matters to tools given relative paths, as in the
        // growisofs test.
        return runPlain(argv, {"DORizuverSimulation=" + worldDir(), std::string("LD_PRELOAD=") + DZ_EMUL_LIB}, cwd);
    }
    std::vector<std::string> realLines(const std::vector<std::string>& argv) const
    {
        return serverLines(real(argv).out);
    }
    // The simulated counterpart of realLines(), split by the same serverLines() so that the two
    // results can be compared line by line. Callers name the drive /dev/scd1 here and /dev/sr1 for
    // the real tools; both mean drive 1 of the world.
    std::vector<std::string> dummyLines(const std::string& program, const std::vector<std::string>& args) const
    {
        return serverLines(w.run(program, args, true).out);
    }

    // A small data tree and its image (a few hundred sectors).
    std::string tree(const std::string& name, const std::string& text)
    {
        std::string d = w.path(name);
        writeFile(d + "/" + name + ".txt", text);
        // 300000 bytes fill 147 sectors of 2048 bytes, the last one partly. The pattern repeats
        // after 251 bytes and 2048 is 8 * 251 + 40, so each sector starts 40 places further into
        // it. No two of the 147 sectors begin alike, and a sector read from the wrong place shows
        // up as a difference.
        std::string big(300000, 0);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = (char)(i * 7 % 251);
        writeFile(d + "/sub/" + name + ".bin", big);
        return d;
    }
    std::string iso(const std::string& dir)
    {
        // The image lies beside its tree under the same name, so a test that has the tree's path
        // can name the image again without building it twice.
        std::string image = dir + ".iso";
        makeIso(dir, image);
        return image;
    }
    std::string status(const std::string& drive) { return w.sim({"status", drive}); }
    // Lists the files on drive 1's disc by reading its image file directly, without the emulation.
    // session is the start sector passed to isoinfo as -T; the default of -1 leaves -T out, so the
    // volume descriptor at the start of the disc is used. Rock Ridge (-R) gives the lower-case
    // names the tests look for.
    std::string files(long session = -1)
    {
        std::vector<std::string> argv{"isoinfo", "-i", w.image("1"), "-f", "-R"};
        if (session >= 0)
            argv.insert(argv.end(), {"-T", std::to_string(session)});
        return runPlain(argv).out;
    }
    // Checks the disc in drive 1 against a source directory. Callers expect exit code 0 and show
    // the output when it differs.
    Result verify(const std::string& dir) { return w.run("DEZovivuv-dummy", {dir, "/dev/scd1"}, true); }
};

// The lines between the first that starts with `from` and the first that
// starts with `to` (both kept).
std::vector<std::string> block(const std::vector<std::string>& lines, const std::string& from, const std::string& to)
{
    // Stays empty when no line starts with `from`, and runs to the last line when `to` never
    // follows. `to` is looked for from the opening line on, so a line that starts with both is a
    // block of its own.
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
        if (!in && l.rfind(from, 0) == 0)
            in = true;
        if (in)
            out.push_back(l);
        if (in && l.rfind(to, 0) == 0)
            break;
    }
    return out;
}

// Returns "" when nothing matches, so tests use EXPECT_NE("", ...) to demand a line. Where two
// transcripts are compared through it, a line missing from both counts as agreement and a line
// missing from one fails.
std::string firstWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return l;
    return "";
}

// -msinfo as the server reads it: the first line that reads "%d,%d".
std::string msinfo(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines) {
        long a, b;
        char extra;
        // The trailing %c is there to fail: a line such as "0,11800" converts two values and is
        // taken, while "0,11800 x" converts three and is passed over. Without it, text after the
        // numbers would go unnoticed.
        if (sscanf(l.c_str(), "%ld,%ld%c", &a, &b, &extra) == 2)
            return l;
    }
    return "";
}

// An ISO 9660 image consists of whole 2048-byte sectors, so the division loses nothing. The result
// serves as the expected track length in status lines and as the base for the next session's
// address.
long sectors(const std::string& image) { return (long)(std::filesystem::file_size(image) / 2048); }

TEST_F(EmulatedDriveTest, InquiryShowsTheWorldsDriveOnItsSrNode)
{
    Result r = real({"wodim", "dev=/dev/sr1", "-inq"});
    ASSERT_EQ(0, r.rc) << r.out;
    // INQUIRY strings have fixed widths of 8, 16 and 4 characters, padded with blanks. The blanks
    // inside the quotes are therefore part of the expected answer, as in 'SIMUL   '.
    std::vector<std::string> want{"Device type    : Removable CD-ROM",
                                  "Version        : 0",
                                  "Response Format: 2",
                                  "Capabilities   : ",
                                  "Vendor_info    : 'SIMUL   '",
                                  "Identification : 'DVD-RW/DVD+RW W1'",
                                  "Revision       : '1.00'",
                                  "Device seems to be: Generic mmc2 DVD-R/DVD-RW."};
    EXPECT_EQ(want, block(serverLines(r.out), "Device type", "Device seems to be")) << r.out;

    Result reader = real({"wodim", "dev=/dev/sr0", "-inq"});
    EXPECT_EQ(0, reader.rc) << reader.out;
    EXPECT_NE(std::string::npos, reader.out.find("Identification : 'CD-ROM R48      '")) << reader.out;

    // A node the world has no drive for stays absent, as on a real system.
    Result none = real({"wodim", "dev=/dev/sr7", "-inq"});
    EXPECT_EQ(255, none.rc);
    EXPECT_NE(std::string::npos, none.out.find("Cannot open SCSI driver!")) << none.out;
}

TEST_F(EmulatedDriveTest, AtipIsWhatTheSimulatorShows)
{
    for (const char* kind : {"CD-R", "CD-RW"}) {
        SCOPED_TRACE(kind);
        w.sim({"insert", "1", kind});
        // The real tool reads the ATIP through the emulated drive and the simulated one prints its
        // own. Comparing the whole block catches a difference in any of its lines, and the parsed
        // facts then show that the server tells the two media kinds apart.
        auto lines = realLines({"wodim", "dev=/dev/sr1", "-atip"});
        // Every line, the raw A1 bytes and the 1T speeds decoded from them too.
        auto atip = block(lines, "ATIP info from disk:", "Manufacturer:");
        ASSERT_FALSE(atip.empty());
        EXPECT_EQ(
            block(dummyLines("cdrecord-dummy", {"dev=/dev/scd1", "-atip"}), "ATIP info from disk:", "Manufacturer:"),
            atip);
        CdrecordFacts f = cdrecordFacts(lines);
        EXPECT_EQ(std::string(kind) == "CD-RW" ? 1 : 0, f.erasable);
        EXPECT_EQ(std::string(kind) == "CD-RW" ? 3 : 25, f.manufacturerIndex);
    }
}

TEST_F(EmulatedDriveTest, TocAndMsinfoInEachDiscState)
{
    std::string image = iso(tree("one", "first session"));
    long n = sectors(image);
    // One case for each disc state: blank, appendable and closed. A blank disc has no session to
    // give an offset, and a closed one has no next writable address, so neither yields a pair. On
    // the appendable disc the next session starts 11400 sectors after the data: 6750 of lead-out,
    // 4500 of lead-in and 150 of pregap. An image of 400 sectors would give "0,11800".
    struct Case {
        std::vector<std::string> insert;
        bool tocReadable;
        std::string msinfo;  // "" when the server finds none
        bool sessionOffsetUnreadable, firstWritableUnreadable;
    } cases[] = {
        {{"CD-R"}, false, "", true, false},
        {{"CD-R", image, "appendable"}, true, "0," + std::to_string(n + 11400), false, false},
        {{"CD-R", image}, true, "", false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ins{"insert", "1"};
        ins.insert(ins.end(), c.insert.begin(), c.insert.end());
        w.sim(ins);
        SCOPED_TRACE(status("1"));
        Result toc = real({"wodim", "dev=/dev/sr1", "-toc"});
        // wodim exits with 0 even on the blank disc whose table of contents it cannot read. The
        // exit code says nothing about the disc here, so the state has to come from the parsed
        // lines.
        EXPECT_EQ(0, toc.rc) << toc.out;
        CdrecordFacts t = cdrecordFacts(serverLines(toc.out));
        EXPECT_EQ(!c.tocReadable, t.lines.tocUnreadable);
        // A readable disc with one track shows two lines, the track and the lead-out.
        // lastTrackStart is still 0, the start of track 1, so the lead-out is not taken for a
        // track.
        EXPECT_EQ(c.tocReadable ? 2 : 0, t.lines.tocTrackLines);
        if (c.tocReadable) {
            EXPECT_EQ(0, t.lines.lastTrackStart);
            EXPECT_NE(std::string::npos,
                      toc.out.find("track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1"));
        }
        Result ms = real({"wodim", "dev=/dev/sr1", "-msinfo"});
        EXPECT_EQ(0, ms.rc) << ms.out;
        auto lines = serverLines(ms.out);
        EXPECT_EQ(c.msinfo, msinfo(lines)) << ms.out;
        // In the blank and closed states both sides give "", so this also checks that the
        // simulated tool offers no address where the real one finds none.
        EXPECT_EQ(msinfo(dummyLines("cdrecord-dummy", {"dev=/dev/scd1", "-msinfo"})), msinfo(lines));
        CdrecordFacts m = cdrecordFacts(lines);
        EXPECT_EQ(c.sessionOffsetUnreadable, m.lines.sessionOffsetUnreadable);
        EXPECT_EQ(c.firstWritableUnreadable, m.ended(CdrecordLines::Ending::firstWritableAddress));
    }
}

TEST_F(EmulatedDriveTest, NoDiscAndAnOpenTrayAreRealSenseData)
{
    w.sim({"remove", "1"});
    // The tray has to be in before the run: the sense data expected below is 3A/01, the qualifier
    // for a closed tray. The second half of the test covers the open tray, with a disc lying in
    // it.
    w.sim({"load", "1"});
    Result r = real({"wodim", "dev=/dev/sr1", "-toc"});
    EXPECT_EQ(255, r.rc);
    CdrecordFacts f = cdrecordFacts(serverLines(r.out));
    EXPECT_TRUE(f.lines.noMedium);
    EXPECT_EQ(0, f.lines.trayOpen);
    EXPECT_NE(std::string::npos, r.out.find("wodim: No disk / Wrong disk!")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)")) << r.out;

    // The server's no-disc check: -inq -V and the TEST UNIT READY it shows.
    w.sim({"insert", "1", "CD-R"});
    w.sim({"eject", "1"});
    CdrecordFacts open = cdrecordFacts(realLines({"wodim", "-V", "dev=/dev/sr1", "-inq"}));
    EXPECT_TRUE(open.lines.noMedium);
    EXPECT_EQ(1, open.lines.trayOpen);
    EXPECT_FALSE(open.lines.unitReady());
}

TEST_F(EmulatedDriveTest, ReadinessFaultsStrikeForOneRun)
{
    w.sim({"insert", "1", "CD-R"});
    w.sim({"fault", "1", "notready"});
    CdrecordFacts becoming = cdrecordFacts(realLines({"wodim", "-V", "dev=/dev/sr1", "-inq"}));
    // Sense 04/01 means that the drive is becoming ready. It is looked for in the first command
    // status, since the fault has to meet the first command of the run that reports one.
    EXPECT_EQ(0x04, becoming.lines.commandStatus[0].senseCode);
    EXPECT_EQ(0x01, becoming.lines.commandStatus[0].senseQualifier);
    // No simulator command comes between the two runs, so a ready drive here proves that the first
    // run used the fault up.
    CdrecordFacts ready = cdrecordFacts(realLines({"wodim", "-V", "dev=/dev/sr1", "-inq"}));
    EXPECT_TRUE(ready.lines.unitReady());
    EXPECT_FALSE(ready.lines.noMedium);

    w.sim({"fault", "1", "nomedium"});  // with a blank CD-R in the drive
    Result r = real({"wodim", "dev=/dev/sr1", "-toc"});
    EXPECT_EQ(255, r.rc);
    EXPECT_TRUE(cdrecordFacts(serverLines(r.out)).lines.noMedium) << r.out;
    // The same disc answers at once after the nomedium fault, so the fault hid the CD-R for one
    // run and did not remove it.
    EXPECT_EQ(0, real({"wodim", "dev=/dev/sr1", "-atip"}).rc);
}

TEST_F(EmulatedDriveTest, TaoAndDaoWritesAreDiscsOfTheWorld)
{
    // A non-empty reason means that wodim cannot write in this environment, so the test is skipped
    // instead of failing. The tests that only query the drive with wodim do not need this check.
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = tree("data", "hello drive");
    std::string image = iso(dir);
    long n = sectors(image);
    for (const char* mode : {"-tao", "-dao"}) {
        SCOPED_TRACE(mode);
        w.sim({"insert", "1", "CD-R"});
        // gracetime=0 takes away the wait before writing, but the countdown line is still expected
        // in the transcript and checked below.
        Result r = real({"wodim", "-v", "dev=/dev/sr1", "speed=16", "gracetime=0", mode, image});
        ASSERT_EQ(0, r.rc) << r.out;
        auto lines = serverLines(r.out);
        CdrecordFacts f = cdrecordFacts(lines);
        EXPECT_TRUE(f.lines.fixating);
        EXPECT_TRUE(f.lines.countdown);
        EXPECT_EQ(1, f.closed);
        EXPECT_EQ(16, f.speed);
        EXPECT_EQ(359849, f.blocksTotal);
        EXPECT_GT(f.progressLines, 0);
        // wodim reports the mode it chose in its own words: -dao appears as SAO, so the expected
        // text differs from the option.
        std::string start = firstWith(lines, "Starting to write CD/DVD at speed");
        EXPECT_NE(std::string::npos, start.find(std::string(mode) == "-tao" ? "real TAO mode" : "real SAO mode"))
            << start;
        EXPECT_NE("", firstWith(lines, "Track 01: Total bytes read/written: " + std::to_string(n * 2048)));
        // The whole status line is compared. An entry such as [1:0+400] reads as session 1,
        // starting at sector 0, 400 sectors long; blocksTotal above is the same number as the
        // capacity here.
        EXPECT_EQ("tray closed medium CD-R closed capacity 359849 sessions 1 [1:0+" + std::to_string(n) + "]\n",
                  status("1"));
        EXPECT_NE(std::string::npos, files().find("/data.txt"));
        Result v = verify(dir);
        EXPECT_EQ(0, v.rc) << v.out;
        // Read back through the emulated drive as well.
        EXPECT_NE(std::string::npos, real({"isoinfo", "-i", "/dev/sr1", "-f", "-R"}).out.find("/sub/data.bin"));
    }
}

TEST_F(EmulatedDriveTest, SecondSessionWithGenisoimageReadingTheDrive)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string one = tree("one", "first");
    std::string two = tree("two", "second");
    w.sim({"insert", "1", "CD-R"});
    // -multi leaves the disc appendable. Without it the session would be closed for good and the
    // -msinfo run below would find no address.
    ASSERT_EQ(0, real({"wodim", "dev=/dev/sr1", "gracetime=0", "-multi", "-tao", iso(one)}).rc);
    std::string ms = msinfo(realLines({"wodim", "dev=/dev/sr1", "-msinfo"}));
    long n = sectors(one + ".iso");
    ASSERT_EQ("0," + std::to_string(n + 11400), ms);
    std::string second = w.path("two-session.iso");
    // genisoimage reads the first session through the emulated drive (-M) and takes the start of
    // the new one from -C. The image refers to files of both sessions by their sector on the disc,
    // so it is valid only when written at exactly that address.
    Result mk = real({"genisoimage", "-quiet", "-R", "-J", "-C", ms, "-M", "/dev/sr1", "-o", second, two});
    ASSERT_EQ(0, mk.rc) << mk.out;
    Result wr = real({"wodim", "dev=/dev/sr1", "gracetime=0", "-multi", "-tao", second});
    ASSERT_EQ(0, wr.rc) << wr.out;
    long next = n + 11400;
    std::string st = status("1");
    EXPECT_NE(std::string::npos, st.find("appendable")) << st;
    EXPECT_NE(std::string::npos, st.find("sessions 2 [1:0+" + std::to_string(n) + "] [2:" + std::to_string(next) + "+"))
        << st;
    // Listing from the second session's start uses its own directory. That /one.txt appears there
    // shows that the first session was merged in and not just left on the disc.
    std::string listing = files(next);
    EXPECT_NE(std::string::npos, listing.find("/one.txt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("/two.txt")) << listing;
    EXPECT_EQ(0, verify(two).rc);
    EXPECT_EQ(msinfo(dummyLines("cdrecord-dummy", {"dev=/dev/scd1", "-msinfo"})),
              msinfo(realLines({"wodim", "dev=/dev/sr1", "-msinfo"})));
}

TEST_F(EmulatedDriveTest, BlankFastOnCdRwAndRefusedOnCdR)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string image = iso(tree("data", "to be blanked"));
    w.sim({"insert", "1", "CD-RW", image});
    Result r = real({"wodim", "-v", "dev=/dev/sr1", "gracetime=0", "blank=fast"});
    ASSERT_EQ(0, r.rc) << r.out;
    auto lines = serverLines(r.out);
    EXPECT_NE("", firstWith(lines, "Blanking PMA, TOC, pregap"));
    EXPECT_NE(std::string::npos, firstWith(lines, "Starting to write CD/DVD at speed").find("real BLANK mode"));
    EXPECT_EQ("tray closed medium CD-RW blank capacity 359849 sessions 0\n", status("1"));

    // The same request on a write-once disc has to fail before anything is changed, so the status
    // must still say closed afterwards.
    w.sim({"insert", "1", "CD-R", image});
    Result cdr = real({"wodim", "dev=/dev/sr1", "gracetime=0", "blank=fast"});
    EXPECT_EQ(255, cdr.rc);
    EXPECT_NE(std::string::npos, cdr.out.find("wodim: Cannot blank disk, aborting.")) << cdr.out;
    EXPECT_NE(std::string::npos, status("1").find("closed"));
}

TEST_F(EmulatedDriveTest, WriteErrorAndNoRoomStopTheWrite)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string image = iso(tree("data", "fails"));
    w.sim({"insert", "1", "CD-R"});
    w.sim({"fault", "1", "writeerror"});
    Result r = real({"wodim", "dev=/dev/sr1", "gracetime=0", "-tao", image});
    // wodim still fixates what it wrote and then exits 254, not 255.
    EXPECT_EQ(254, r.rc);
    CdrecordFacts f = cdrecordFacts(serverLines(r.out));
    EXPECT_EQ("write error", f.firstErrorText()) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("wodim: A write error occured.")) << r.out;

    // A new disc is needed, because the failed run above left data on the old one and the next
    // checks expect a blank disc.
    w.sim({"insert", "1", "CD-R"});
    w.sim({"fault", "1", "maynotfit"});
    Result full = real({"wodim", "dev=/dev/sr1", "gracetime=0", "-tao", image});
    EXPECT_EQ(255, full.rc);
    EXPECT_TRUE(cdrecordFacts(serverLines(full.out)).lines.mayNotFit) << full.out;
    // Unlike the write error, this refusal comes before the first write and the disc stays blank.
    // That is why the last run can use it without another insert.
    EXPECT_EQ("tray closed medium CD-R blank capacity 359849 sessions 0\n", status("1"));
    // The fault struck once: the next run has room.
    EXPECT_EQ(0, real({"wodim", "dev=/dev/sr1", "gracetime=0", "-tao", image}).rc);
}

TEST_F(EmulatedDriveTest, MediainfoAgreesWithTheSimulatorOnEveryDvdKind)
{
    std::string image = iso(tree("data", "dvd"));
    // Each entry holds the insert arguments after the drive number: the kind, then optionally an
    // image and the word appendable. They cover blank, appendable and closed discs as well as a
    // DVD-ROM.
    std::vector<std::vector<std::string>> media{{"DVD-R"},        {"DVD-RW"},        {"DVD+R"},
                                                {"DVD+RW"},       {"DVD+RW", image}, {"DVD-R", image, "appendable"},
                                                {"DVD+R", image}, {"DVD-ROM", image}};
    for (const auto& m : media) {
        std::vector<std::string> ins{"insert", "1"};
        ins.insert(ins.end(), m.begin(), m.end());
        w.sim(ins);
        SCOPED_TRACE(status("1"));
        auto got = realLines({"dvd+rw-mediainfo", "/dev/sr1"});
        auto want = dummyLines("dvd+rw-mediainfo-dummy", {"/dev/scd1"});
        for (const char* key : {" Mounted Media:", " Disc status:", "DVD-ROM media detected"})
            EXPECT_EQ(firstWith(want, key), firstWith(got, key)) << key;
        // The server concludes the same from both.
        MediainfoLines fromReal = parsed<MediainfoLines>(got), fromSimulated = parsed<MediainfoLines>(want);
        EXPECT_EQ(fromSimulated.mediumType.str(), fromReal.mediumType.str());
        // blank can also be -1, which stands for a status the parser was not told. Two transcripts
        // without a status line would agree on it, so the check below demands a real answer
        // wherever the medium has one.
        EXPECT_EQ(fromSimulated.blank, fromReal.blank);
        if (m[0] != "DVD-ROM") {  // a DVD-ROM has no status line
            EXPECT_NE(-1, fromReal.blank);
        }
    }
    w.sim({"insert", "1", "CD-R"});
    EXPECT_NE("", firstWith(realLines({"dvd+rw-mediainfo", "/dev/sr1"}), ":-( non-DVD media mounted"));
    w.sim({"remove", "1"});
    EXPECT_NE("", firstWith(realLines({"dvd+rw-mediainfo", "/dev/sr1"}), ":-( no media mounted"));
}

TEST_F(EmulatedDriveTest, GrowisofsStartsAndGrowsDvds)
{
    std::string one = tree("one", "first dvd session");
    std::string two = tree("two", "second dvd session");
    for (const char* kind : {"DVD+RW", "DVD-R"}) {
        SCOPED_TRACE(kind);
        w.sim({"insert", "1", kind});
        // The directory is given by its relative name and the tool runs in w.dir(), so the
        // "Executing" line holds no temporary path and can be compared as fixed text.
        Result z =
            real({"growisofs", "-Z", "/dev/sr1", "-use-the-force-luke=notray", "-R", "-J", "-quiet", "one"}, w.dir());
        ASSERT_EQ(0, z.rc) << z.out;
        auto zl = serverLines(z.out);
        EXPECT_NE("",
                  firstWith(zl, "Executing 'genisoimage -R -J -quiet one | builtin_dd of=/dev/sr1 obs=32k seek=0'"));
        // The two kinds grow in different ways. A DVD+RW can be overwritten, so the file system is
        // extended in place and the disc remains one closed session; a DVD-R gets a second session
        // and stays appendable.
        bool plus = std::string(kind) == "DVD+RW";
        EXPECT_NE("", firstWith(zl, plus ? "/dev/sr1: writing lead-out" : "/dev/sr1: closing session")) << z.out;
        Result m =
            real({"growisofs", "-M", "/dev/sr1", "-use-the-force-luke=notray", "-R", "-J", "-quiet", "two"}, w.dir());
        ASSERT_EQ(0, m.rc) << m.out;
        auto ml = serverLines(m.out);
        // The address growisofs chose for the new session is read back from this line: atol()
        // starts behind the comma and stops at the first character that is no digit. With no such
        // line, find() gives npos, adding 1 wraps to 0, and atol() reads the empty string as 0.
        std::string exec = firstWith(ml, "Executing 'genisoimage -C 16,");
        EXPECT_NE("", exec) << m.out;
        std::string st = status("1");
        EXPECT_NE(std::string::npos, st.find(plus ? "sessions 1" : "sessions 2")) << st;
        EXPECT_NE(std::string::npos, st.find(plus ? "closed" : "appendable")) << st;
        // A DVD-R's second session starts where " -C a,b" said.
        std::string listing = files(plus ? -1 : atol(exec.c_str() + exec.find(',') + 1));
        EXPECT_NE(std::string::npos, listing.find("/one.txt")) << listing;
        EXPECT_NE(std::string::npos, listing.find("/two.txt")) << listing;
        EXPECT_EQ(0, verify(two).rc);
        auto got = realLines({"dvd+rw-mediainfo", "/dev/sr1"});
        auto want = dummyLines("dvd+rw-mediainfo-dummy", {"/dev/scd1"});
        EXPECT_EQ(firstWith(want, " Disc status:"), firstWith(got, " Disc status:"));
    }
}

TEST_F(EmulatedDriveTest, ReadomAndCdrdaoReadTheDiscBack)
{
    std::string image = iso(tree("data", "read back"));
    w.sim({"insert", "1", "CD-R", image});
    std::string copy = w.path("readback.iso");
    // readom copies the whole disc, so the copy has to equal the source image byte for byte,
    // length included.
    Result r = real({"readom", "dev=/dev/sr1", "f=" + copy});
    ASSERT_EQ(0, r.rc) << r.out;
    EXPECT_EQ(readFile(image), readFile(copy));

    Result toc = real({"cdrdao", "read-toc", "--device", "/dev/sr1", w.path("disc.toc")});
    EXPECT_EQ(0, toc.rc) << toc.out;
    auto lines = serverLines(toc.out);
    // flags is assigned only when the whole pattern matches. A line that merely starts with a
    // number may change track, but flags then stays -1 and the test still fails. The expected 4 is
    // the control value of a data track, as in wodim's "control: 4".
    int track = 0, flags = -1;
    for (const std::string& l : lines)
        if (sscanf(l.c_str(), "%d DATA %d", &track, &flags) == 2)
            break;
    EXPECT_EQ(1, track) << toc.out;
    EXPECT_EQ(4, flags);
    EXPECT_NE("", firstWith(lines, "Reading of toc data finished successfully."));

    // A disc copy from one drive to the other, written disc-at-once.
    w.sim({"insert", "2", "CD-R"});
    Result c = real({"cdrdao", "copy", "-n", "--on-the-fly", "--speed", "16", "--source-device", "/dev/sr1", "--device",
                     "/dev/sr2"});
    ASSERT_EQ(0, c.rc) << c.out;
    EXPECT_NE("", firstWith(serverLines(c.out), "Wrote "));
    // The server's parser finds no error in the real copy, and does not take
    // its closing "Wrote N blocks." (all a disc of less than a megabyte
    // shows) for progress.
    CdrdaoLines copied;
    int progressLines = 0;
    for (const std::string& l : serverLines(c.out)) {
        copied.parseLine(l.c_str());
        // lineKind describes the line parsed last, so it has to be looked at after each
        // parseLine() and not once at the end.
        progressLines += copied.lineKind == CdrdaoLines::writeProgress;
    }
    EXPECT_EQ(0, progressLines) << c.out;
    EXPECT_EQ("", copied.error.str());
    EXPECT_EQ(
        "tray closed medium CD-R closed capacity 359849 sessions 1 [1:0+" + std::to_string(sectors(image)) + "]\n",
        status("2"));
    // As many bytes are compared as the source image has. A longer image on drive 2 passes, a
    // shorter one fails.
    EXPECT_EQ(readFile(image), readFile(w.image("2")).substr(0, readFile(image).size()));
}

}  // namespace

namespace {

// Adds audio helpers to the drive fixture and inherits its world and tool runners, so audio discs
// are checked by the same comparison of real and simulated output.
class EmulatedAudioTest : public EmulatedDriveTest {
protected:
    // CD audio of the given seconds (at least 4, the shortest track wodim takes).
    std::string wav(const std::string& name, const std::string& seconds)
    {
        std::string path = w.path(name + ".wav");
        // 16 bits, 44100 Hz and two channels are the CD audio format, in which a second fills 75
        // sectors of 2352 bytes. A track of 4 seconds is therefore 300 sectors, and one of 4.4
        // seconds is 330.
        Result r = runPlain({"sox", "-n", "-b", "16", "-r", "44100", "-c", "2", path, "synth", seconds, "sine", "440"});
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a string. The test goes on after a failure with the path it was given.
        EXPECT_EQ(0, r.rc) << r.out;
        return path;
    }
    // Keeps the lead-out as well, since its line also starts with "track:". A disc with two tracks
    // therefore gives three lines, the last of them marking the end of the disc.
    std::vector<std::string> tocLines(const std::vector<std::string>& lines)
    {
        std::vector<std::string> t;
        for (const std::string& l : lines)
            if (l.rfind("track:", 0) == 0)
                t.push_back(l);
        return t;
    }
};

TEST_F(EmulatedAudioTest, AudioCdInBothModesHasTheSimulatorsToc)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string a = wav("a", "4"), b = wav("b", "4.4");
    for (const char* mode : {"-tao", "-dao"}) {
        SCOPED_TRACE(mode);
        w.sim({"insert", "1", "CD-R"});
        Result r = real({"wodim", "-v", "dev=/dev/sr1", "gracetime=0", mode, "-pad", "-audio", a, b});
        ASSERT_EQ(0, r.rc) << r.out;
        auto lines = serverLines(r.out);
        EXPECT_NE("", firstWith(lines, "TOC Type: 0 = CD-DA"));
        EXPECT_NE("", firstWith(lines, "Track 02: audio    0 MB (00:04.40) no preemp"));
        EXPECT_EQ(2, countLines(lines, "Starting new track at sector: "));
        std::string st = status("1");
        // Both entries start with 1 because the two tracks share session 1. The text stops before
        // the second track's start, so the check does not depend on where either mode puts it.
        EXPECT_NE(std::string::npos, st.find("[1:0+300 audio] [1:")) << st;
        auto toc = tocLines(realLines({"wodim", "dev=/dev/sr1", "-toc"}));
        // Has to be an ASSERT, as toc[0] and toc[2] are indexed below.
        ASSERT_EQ(3u, toc.size());
        EXPECT_NE(std::string::npos, toc[0].find("control: 0 mode: -1")) << toc[0];
        EXPECT_EQ(tocLines(dummyLines("cdrecord-dummy", {"dev=/dev/scd1", "-toc"})), toc);

        // cdrdao reads the audio tracks back (as silence: the world keeps no samples).
        Result rd = real({"cdrdao", "read-cd", "--device", "/dev/sr1", "--datafile", w.path("audio.bin"),
                          w.path(std::string("audio") + mode + ".toc")});
        EXPECT_EQ(0, rd.rc) << rd.out;
        auto rl = serverLines(rd.out);
        int t = 0, flags = -1;
        int audioTracks = 0;
        for (const std::string& l : rl) {
            // %7s leaves room for the terminating zero in the eight bytes. All three conversions
            // must succeed and the word must be AUDIO before a line counts as a track.
            char kind[8];
            if (sscanf(l.c_str(), "%d %7s %d", &t, kind, &flags) == 3 && std::string(kind) == "AUDIO")
                ++audioTracks;
        }
        EXPECT_EQ(2, audioTracks) << rd.out;
        // The lead-out's address equals the number of sectors before it, and raw audio takes 2352
        // bytes a sector. A lead-out at 630 would mean a file of 1481760 bytes.
        long end = atol(toc[2].c_str() + toc[2].find("lba:") + 4);
        EXPECT_EQ((uintmax_t)end * 2352, std::filesystem::file_size(w.path("audio.bin")));
    }
}

TEST_F(EmulatedDriveTest, GrowisofsMeetsTheDrivesFaults)
{
    std::string image = iso(tree("data", "dvd faults"));
    w.sim({"insert", "1", "DVD+RW"});
    w.sim({"fault", "1", "writeerror"});
    Result r = real({"growisofs", "-Z", "/dev/sr1=" + image, "-use-the-force-luke=notray"});
    // growisofs ends with the plain errno when a write fails: 5 is EIO. A refusal before writing
    // sets bit 7 as well, so the full disc below gives 128 | 28 = 156 on Linux.
    EXPECT_EQ(5, r.rc) << r.out;
    auto lines = serverLines(r.out);
    std::string sense = firstWith(lines, ":-[ WRITE@LBA=");
    // The sector in the line may vary, so the search starts behind it. The whole line is kept in
    // sense and must come back unchanged as the parser's reason for the end.
    EXPECT_NE(std::string::npos, sense.find("h failed with SK=3h/WRITE ERROR]: Input/output error")) << r.out;
    EXPECT_NE("", firstWith(lines, ":-( write failed: Input/output error"));
    // The server ends the write with the drive's reason.
    GrowisofsLines failed = growisofsUntilTheEnd(lines);
    EXPECT_EQ(GrowisofsLines::Ending::fatalLine, failed.ending);
    EXPECT_EQ(sense, failed.endingText.str());

    w.sim({"insert", "1", "DVD-R"});
    w.sim({"fault", "1", "maynotfit"});
    Result full = real({"growisofs", "-Z", "/dev/sr1=" + image, "-use-the-force-luke=notray"});
    EXPECT_EQ(128 | ENOSPC, full.rc) << full.out;
    EXPECT_NE("", firstWith(serverLines(full.out),
                            ":-( /dev/sr1: 16 blocks are free, " + std::to_string(sectors(image)) + " to be written!"));
    // The refused run wrote nothing. The runs below rely on it: they use the same blank DVD-R
    // without inserting another.
    EXPECT_EQ("tray closed medium DVD-R blank capacity 2295104 sessions 0\n", status("1"));

    w.sim({"fault", "1", "notready"});
    Result busy = real({"growisofs", "-Z", "/dev/sr1=" + image, "-use-the-force-luke=notray"});
    EXPECT_NE(0, busy.rc);
    EXPECT_NE(std::string::npos, busy.out.find("failed with SK=2h/LOGICAL UNIT IS IN PROCESS OF BECOMING READY]"))
        << busy.out;
    EXPECT_NE(std::string::npos, growisofsUntilTheEnd(serverLines(busy.out))
                                     .failure()
                                     .str()
                                     .find("failed with SK=2h/LOGICAL UNIT IS IN PROCESS OF BECOMING READY]"));
    // Each fault struck one run; the next one writes.
    Result ok = real({"growisofs", "-Z", "/dev/sr1=" + image, "-use-the-force-luke=notray"});
    EXPECT_EQ(0, ok.rc) << ok.out;
    EXPECT_EQ(readFile(image), readFile(w.image("1")).substr(0, readFile(image).size()));
}

TEST_F(EmulatedDriveTest, DvdRwFormatAndBlank)
{
    w.sim({"insert", "1", "DVD-RW"});
    Result f = real({"dvd+rw-format", "-force", "-gui", "/dev/sr1"});
    EXPECT_EQ(0, f.rc) << f.out;
    EXPECT_NE("", firstWith(serverLines(f.out), "* 4.7GB DVD-RW media in Sequential mode detected."));
    // Formatting turns the blank sequential disc into a restricted overwrite one, which mediainfo
    // then reports as 13h. The -blank run below has to undo this, so the final status is compared
    // in full and has no "formatted" in it.
    EXPECT_NE(std::string::npos, status("1").find("formatted")) << status("1");
    EXPECT_EQ(" Mounted Media:         13h, DVD-RW Restricted Overwrite",
              firstWith(realLines({"dvd+rw-mediainfo", "/dev/sr1"}), " Mounted Media:"));
    Result b = real({"dvd+rw-format", "-blank", "/dev/sr1"});
    EXPECT_EQ(0, b.rc) << b.out;
    EXPECT_EQ("tray closed medium DVD-RW blank capacity 2295104 sessions 0\n", status("1"));
}

// Blanking a DVD+RW with zeros writes every sector of it; the image keeps
// them as holes, and the data that was there is gone.
TEST_F(EmulatedDriveTest, ZerosWrittenOverADiscLeaveAHoleInTheImage)
{
    std::string image = iso(tree("data", "to be overwritten"));
    // /dev/zero never ends, so growisofs writes until the disc is full. The small capacity keeps
    // that to 20000 * 2048 = 40960000 bytes.
    const long capacity = 20000;
    w.sim({"insert", "1", "DVD+RW", image, "capacity=" + std::to_string(capacity)});
    Result r = real({"growisofs", "-use-the-force-luke", "-Z", "/dev/sr1=/dev/zero"});
    ASSERT_EQ(0, r.rc) << r.out;
    std::string path = w.image("1");
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ((off_t)capacity * 2048, st.st_size);
    // st_size counts holes and st_blocks counts what is really allocated, in units of 512 bytes.
    // Less than 1 MiB allocated for a file of about 41 MB shows that the zeros were not stored.
    EXPECT_LT((long long)st.st_blocks * 512, 1024 * 1024) << "allocated blocks: " << st.st_blocks;
    std::string bytes = readFile(path);
    // The character '\0' is passed, not the string "\0": the string would be taken as an empty
    // set, and the first byte would then count as a mismatch.
    EXPECT_EQ(std::string::npos, bytes.find_first_not_of('\0'));
    EXPECT_EQ("tray closed medium DVD+RW closed capacity 20000 sessions 0 formatted\n", status("1"));
}

}  // namespace
