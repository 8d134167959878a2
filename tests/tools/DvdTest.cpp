// Transcripts of the simulated growisofs, dvd+rw-format, dvd+rw-mediainfo and
// cdrdao, read through the server's own parsers.
#include <filesystem>

#include "ServerParsers.h"
#include "ToolRun.h"

using namespace tooltest;

namespace {

// What the server's growisofs parser finds in a run's lines, up to the
// line that would end the write.
struct GrowisofsFacts {
    // Once this is set, feed() ignores the rest of the transcript, just as the server would stop
    // reading at the failure.
    std::string exception;  // the failure the server would raise
    bool reloadCleared = false, fixating = false;
    long long inUse = -1;             // b of " -C a,b"
    std::vector<long long> percents;  // from "done/total" lines
    std::vector<double> mkisofsPercents;
    // Stays -1 when mkisofs reported no extents, so a check for a positive number also proves that
    // the line was there.
    long extents = -1;
    // The parser keeps its state from one line to the next, so a GrowisofsFacts belongs to a
    // single run and must get its lines in order.
    GrowisofsLines lines;

    // Takes one line of output. The parser digests it first; then an ending is turned into an
    // exception text, or the values the line brought are copied out. The device is needed for the
    // wording of the "unable to open" failure.
    void feed(const std::string& l, const std::string& device)
    {
        if (!exception.empty())
            return;
        lines.parseLine(l.c_str());
        if (lines.ending == GrowisofsLines::Ending::unableToOpen)
            exception = "unable to open " + device;
        if (lines.ending == GrowisofsLines::Ending::fatalLine)
            exception = lines.endingText.str();
        // Leaves before the copying below, so the other facts stay as they were before the line
        // that ended the run.
        if (!exception.empty())
            return;
        // These two are states the parser carries along, so the last line fed decides. The values
        // below belong to a single line and are taken only when lineKind says that the line was of
        // that sort.
        reloadCleared = lines.trayReloaded;
        fixating = lines.closingSeen;
        if (lines.lineKind == GrowisofsLines::sessionOffsets)
            inUse = lines.blocksInUse;
        if (lines.lineKind == GrowisofsLines::byteProgress)
            percents.push_back(lines.percent);
        // What follows concerns output of mkisofs, which growisofs passes on among its own lines;
        // the nested parser has its own lineKind.
        if (lines.lineKind != GrowisofsLines::mkisofsLine)
            return;
        if (lines.mkisofs.lineKind == MkisofsLines::extentsWritten)
            extents = lines.mkisofs.number;
        if (lines.mkisofs.lineKind == MkisofsLines::percentLine)
            mkisofsPercents.push_back(lines.mkisofs.percent);
    }
};

// Gives each test its own simulated world and a source directory. Two ways to start growisofs
// return the same Run, so the tests check either in the same way.
class DvdTest : public ::testing::Test {
protected:
    World w;
    std::string src;
    // Runs before each test. The blank in "Read Me.txt" checks that such names survive the trip to
    // the disc and back.
    void SetUp() override
    {
        src = w.path("session");
        writeFile(src + "/Read Me.txt", "hello dvd\n");
        std::string big(2600000, 0);
        // 13 and 256 have no common factor, so every run of 256 bytes holds each byte value once:
        // 0, 13, 26 and so on, with offset 20 giving 260 % 256 = 4. Zero bytes and line breaks are
        // therefore part of the data.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = (char)(i * 13 % 256);
        writeFile(src + "/data/big.bin", big);
    }

    struct Run {
        Result r;
        std::vector<std::string> lines;
        GrowisofsFacts facts;
    };

    // growisofs as the server starts it for a directory: in the directory,
    // with its mkisofs arguments after the growisofs ones.
    Run growisofsDir(const std::string& mode, const std::string& dir, const std::string& device = "/dev/scd1",
                     const std::vector<std::string>& more = {})
    {
        // The order is fixed: mode and device, the growisofs options, then the mkisofs ones, with
        // the source directory "." at the end. The "." works because dir is handed to runPlain
        // below as the working directory.
        std::vector<std::string> argv{binDir() + "/growisofs-dummy", mode, device, "-use-the-force-luke=notray"};
        argv.insert(argv.end(), more.begin(), more.end());
        for (const char* a : {"-joliet", "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose",
                              "-gui", "-volid", "TEST", "-p", "Key: alice, DORizuver Pro 2.6.6", "."})
            argv.push_back(a);
        Run run;
        // This goes through runPlain and not w.run because of the working directory, so the path
        // of the simulated world has to be set in the environment by hand.
        run.r = runPlain(argv, {"DORizuverSimulation=" + w.path("world"), "GENISOIMAGE=mkisofs"}, dir);
        run.lines = serverLines(run.r.out);
        for (const std::string& l : run.lines)
            run.facts.feed(l, device);
        return run;
    }
    // Starts growisofs with the arguments just as given. The device parameter goes into the parsed
    // failure text alone, so it must name the same drive as args does.
    Run growisofs(const std::vector<std::string>& args, const std::string& device = "/dev/scd1")
    {
        Run run;
        run.r = w.run("growisofs-dummy", args, true);
        run.lines = serverLines(run.r.out);
        for (const std::string& l : run.lines)
            run.facts.feed(l, device);
        return run;
    }
};

TEST_F(DvdTest, DirectoryOnBlankDvdPlusRwReadsBackAndVerifies)
{
    // The simulator is addressed by 1,0,0 and the tools by /dev/scd1; both mean the first writer.
    w.sim({"insert", "1,0,0", "DVD+RW"});
    Run run = growisofsDir("-Z", src);
    ASSERT_EQ(0, run.r.rc) << run.r.out;
    EXPECT_EQ("", run.facts.exception);
    EXPECT_TRUE(hasLine(run.lines, "/dev/scd1: pre-formatting blank DVD+RW..."));
    EXPECT_TRUE(run.facts.fixating);
    EXPECT_FALSE(run.facts.reloadCleared);  // notray keeps the tray in
    // The 2600000 bytes of big.bin alone take 1270 sectors, so a run that wrote less than the
    // whole tree would fall short.
    EXPECT_GT(run.facts.extents, 1000);
    ASSERT_FALSE(run.facts.mkisofsPercents.empty());
    // The last percentage from mkisofs stays below 100, so code that shows progress can't wait for
    // a final 100 to know that the run has ended.
    EXPECT_LT(run.facts.mkisofsPercents.back(), 100.0);
    EXPECT_EQ(0, runPlain({"isoinfo", "-i", w.image("1,0,0"), "-d"}).rc);
    // Compares the source directory with the disc. Exit status 0 stands for a match; the quick
    // blank test expects 1 for a directory that is no longer on it.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);
    Result h = w.run("DEZovivuv-dummy", {"-readISOHeader", "0", "/dev/scd1"}, true);
    // The preparer text is the -p argument given by growisofsDir, comma and blanks included, read
    // back from the disc.
    EXPECT_TRUE(hasLine(serverLines(h.out), "preparer ID = Key: alice, DORizuver Pro 2.6.6"));
}

TEST_F(DvdTest, AppendingGrowsTheSessionAndReportsBlocksInUse)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    ASSERT_EQ(0, growisofsDir("-Z", src).r.rc);
    // Takes the volume size in blocks from the first write, before the append changes it. stol
    // would throw if isoinfo printed no such line.
    long volume = std::stol(
        runPlain({"sh", "-c", "isoinfo -d -i " + w.image("1,0,0") + " | sed -n 's/Volume size is: //p'"}).out);
    std::string more = w.path("more");
    writeFile(more + "/added.txt", "second write\n");
    Run run = growisofsDir("-M", more);
    ASSERT_EQ(0, run.r.rc) << run.r.out;
    // The new data starts at the next multiple of 16 blocks, which is the 32 KB unit of a DVD. A
    // volume of 1450 blocks gives (1450 + 15) / 16 * 16 = 1456.
    EXPECT_EQ((volume + 15) / 16 * 16, run.facts.inUse);
    EXPECT_TRUE(hasLine(run.lines, "/dev/scd1: copying volume descriptor(s)"));
    std::string files = runPlain({"isoinfo", "-i", w.image("1,0,0"), "-f", "-R"}).out;
    EXPECT_NE(std::string::npos, files.find("/added.txt"));
    EXPECT_NE(std::string::npos, files.find("/data/big.bin"));
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {more, "/dev/scd1"}, true).rc);
    // Both directories must match: the append has to add the new file without harming the earlier
    // ones.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);
}

TEST_F(DvdTest, WriteOnceDvdGetsRealSessions)
{
    // This test uses the second writer, 1,1,0 to the simulator and /dev/scd2 to the tools.
    w.sim({"insert", "1,1,0", "DVD-R"});
    ASSERT_EQ(0, growisofsDir("-Z", src, "/dev/scd2").r.rc);
    std::string more = w.path("more");
    writeFile(more + "/added.txt", "second session\n");
    Run run = growisofsDir("-M", more, "/dev/scd2");
    ASSERT_EQ(0, run.r.rc) << run.r.out;
    EXPECT_TRUE(run.facts.fixating);  // "closing session"
    EXPECT_GT(run.facts.inUse, 0);
    // On DVD-R an append makes a second session.
    EXPECT_NE(std::string::npos, w.sim({"status", "1,1,0"}).find("sessions 2"));
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {more, "/dev/scd2"}, true).rc);
}

TEST_F(DvdTest, AppendingToABlankDiscAsksForZ)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    // -M needs an existing file system to grow, and the disc is blank. The advice in the tool's
    // message must reach the exception text that the server would raise.
    Run run = growisofsDir("-M", src);
    EXPECT_NE(0, run.r.rc);
    EXPECT_NE(std::string::npos, run.facts.exception.find("you most likely want to use -Z option"));
}

TEST_F(DvdTest, ImageModeReportsByteProgress)
{
    std::string iso = w.path("big.iso");
    // The comma expression creates the empty file first and then yields its path for resize_file,
    // which extends it with zeros to 20971520 bytes.
    std::filesystem::resize_file((writeFile(iso, ""), iso), 20 * 1048576);
    w.sim({"insert", "1,0,0", "DVD+RW"});
    Run run = growisofs({"-Z", "/dev/scd1=" + iso, "-use-the-force-luke=notray", "-speed=1"});
    ASSERT_EQ(0, run.r.rc) << run.r.out;
    EXPECT_TRUE(hasLine(run.lines, "Executing 'builtin_dd if=" + iso + " of=/dev/scd1 obs=32k seek=0'"));
    // At least two values are needed, or comparing the first with the last would say nothing.
    ASSERT_GE(run.facts.percents.size(), 2u) << run.r.out;
    EXPECT_LT(run.facts.percents.front(), run.facts.percents.back());
    // 20 * 1048576 bytes are 10240 blocks of 2 KB, the number in the closing line.
    EXPECT_TRUE(hasLine(run.lines, "builtin_dd: 10240*2KB out @ average 1.0x1385KBps"));
}

TEST_F(DvdTest, BlankingWithZerosEmptiesTheDisc)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    // Writes real content first, so that "sessions 0" below is the effect of the zeros and not the
    // state of a new disc.
    ASSERT_EQ(0, growisofsDir("-Z", src).r.rc);
    Run run = growisofs({"-Z", "/dev/scd1=/dev/zero", "-use-the-force-luke", "-speed=8"});
    ASSERT_EQ(0, run.r.rc);
    EXPECT_GT(run.facts.percents.size(), 10u);
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("sessions 0"));
}

// The quick DVD blank: an empty file system written over the disc, as the
// server starts it (no working directory, the directory as the only mkisofs
// argument); with -dry-run (laser off) the disc stays as it was.
TEST_F(DvdTest, QuickBlankWritesAnEmptyFileSystemAndDryRunWritesNothing)
{
    w.sim({"insert", "1,0,0", "DVD-RW"});
    ASSERT_EQ(0, growisofsDir("-Z", src).r.rc);
    std::string empty = w.path("blank");
    std::filesystem::create_directories(empty);

    // The disc still holds the first write here. The dry run must succeed and reach no closing
    // step, and the comparison after it must still find the old content.
    Run dry = growisofs({"-Z", "/dev/scd1", empty, "-use-the-force-luke", "-dry-run", "-speed=4"});
    EXPECT_EQ(0, dry.r.rc) << dry.r.out;
    EXPECT_EQ("", dry.facts.exception);
    EXPECT_FALSE(dry.facts.fixating);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);

    // The same command without -dry-run, on the same disc. The order of the two runs matters,
    // since this one destroys what the dry run had to keep.
    Run run = growisofs({"-Z", "/dev/scd1", empty, "-use-the-force-luke", "-speed=4"});
    ASSERT_EQ(0, run.r.rc) << run.r.out;
    EXPECT_EQ("", run.facts.exception);
    EXPECT_TRUE(run.facts.fixating);  // "closing session" of the sequential DVD-RW
    EXPECT_GT(run.facts.extents, 0);
    std::string files = runPlain({"isoinfo", "-i", w.image("1,0,0"), "-f"}).out;
    // Without -R isoinfo lists the plain ISO 9660 names, which are in upper case, hence BIG.BIN
    // and not big.bin.
    EXPECT_EQ(std::string::npos, files.find("BIG.BIN")) << files;
    // 1 shows that the old directory is gone, while the empty one matches. The two checks together
    // rule out a disc that can't be read at all.
    EXPECT_EQ(1, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {empty, "/dev/scd1"}, true).rc);
}

// "blocks are free" is a fatal start: nothing is written unless -overburn.
TEST_F(DvdTest, ImageThatDoesNotFitIsRefusedBeforeWriting)
{
    std::string iso = w.path("s.iso");
    makeIso(src, iso);
    long blocks = (long)std::filesystem::file_size(iso) / 2048;
    // big.bin alone needs 1270 blocks, so no image of this tree fits into 1000.
    w.sim({"insert", "1,0,0", "DVD+R", "capacity=1000"});
    Run small = growisofs({"-Z", "/dev/scd1=" + iso, "-use-the-force-luke=notray"});
    EXPECT_NE(0, small.r.rc);
    EXPECT_TRUE(
        hasLine(small.lines, ":-( /dev/scd1: 1000 blocks are free, " + std::to_string(blocks) + " to be written!"))
        << small.r.out;
    // Neither closing nor progress was seen, and the simulator counts no session: the refusal came
    // before any data.
    EXPECT_FALSE(small.facts.fixating);
    EXPECT_TRUE(small.facts.percents.empty());
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("sessions 0"));

    w.sim({"insert", "1,0,0", "DVD+R"});
    // The disc is of normal size this time and the fault simulates the lack of room. With
    // -overburn the complaint is followed by "ignoring..." and the whole image can be verified
    // afterwards.
    w.sim({"fault", "1,0,0", "maynotfit"});
    Run forced = growisofs({"-Z", "/dev/scd1=" + iso, "-use-the-force-luke=notray", "-overburn"});
    EXPECT_EQ(0, forced.r.rc) << forced.r.out;
    EXPECT_TRUE(hasLine(forced.lines, ":-! ignoring..."));
    EXPECT_TRUE(forced.facts.fixating);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {iso, "/dev/scd1"}, true).rc);
}

TEST_F(DvdTest, FaultsAndErrorsAsTheServerSeesThem)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    // The count of 2 makes two runs fail in a row; the third, after the loop, must succeed on the
    // same disc.
    w.sim({"fault", "1,0,0", "unabletoopen", "2"});
    for (int i = 0; i < 2; ++i) {
        Run run = growisofsDir("-Z", src);
        EXPECT_EQ(144, run.r.rc);
        EXPECT_EQ("unable to open /dev/scd1", run.facts.exception);
    }
    EXPECT_EQ(0, growisofsDir("-Z", src).r.rc);

    w.sim({"fault", "1,0,0", "writeerror"});
    // No new disc is needed between these runs, since -Z writes a DVD+RW afresh from the start.
    Run bad = growisofsDir("-Z", src);
    EXPECT_EQ(5, bad.r.rc);
    EXPECT_TRUE(hasLine(bad.lines, ":-[ WRITE@LBA="));
    EXPECT_TRUE(hasLine(bad.lines, ":-( write failed: Input/output error"));

    w.sim({"fault", "1,0,0", "kill"});
    // 1000 plus signal 9, the same form that the cdrecord tests expect for a killed tool.
    EXPECT_EQ(1009, growisofsDir("-Z", src).r.rc);

    // There is no drive at this device. The exit status differs from that of the injected fault,
    // but the server's text has the same form with the other device name.
    Run unknown = growisofsDir("-Z", src, "/dev/scd7");
    EXPECT_EQ(130, unknown.r.rc);
    EXPECT_EQ("unable to open /dev/scd7", unknown.facts.exception);

    w.sim({"insert", "1,1,0", "CD-R"});
    Run cd = growisofsDir("-Z", src, "/dev/scd2");
    EXPECT_NE(0, cd.r.rc);
    EXPECT_TRUE(hasLine(cd.lines, ":-( /dev/scd2: mounted media doesn't appear to be [supported] DVD"));
}

TEST_F(DvdTest, FormattingReportsPercentagesThroughBackspaces)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    Result r = w.run("dvd+rw-format-dummy", {"/dev/scd1"}, true);
    EXPECT_EQ(0, r.rc);
    std::vector<float> percents;
    // Each progress value is expected as a line of its own. sscanf returns 1 just for lines that
    // hold a number after "* formatting", so other output is passed over.
    for (const std::string& l : serverLines(r.out)) {
        float f;
        if (sscanf(l.c_str(), "* formatting %f", &f) == 1)
            percents.push_back(f);
    }
    ASSERT_GE(percents.size(), 10u) << r.out;
    // Comparing floats exactly is fine here, because 0 and 100 have exact representations.
    EXPECT_EQ(0.0f, percents.front());
    EXPECT_EQ(100.0f, percents.back());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("formatted"));

    // A second format is declined but still exits with 0, so the message is the one sign of it.
    // -force formats again and runs to 100.0%.
    Result again = w.run("dvd+rw-format-dummy", {"/dev/scd1"}, true);
    EXPECT_EQ(0, again.rc);
    EXPECT_NE(std::string::npos, again.out.find("- media is already formatted"));
    Result forced = w.run("dvd+rw-format-dummy", {"-force", "/dev/scd1"}, true);
    EXPECT_NE(std::string::npos, forced.out.find("100.0%"));
    Result missing = w.run("dvd+rw-format-dummy", {"/dev/scd9"}, true);
    EXPECT_EQ(0, missing.rc);  // the real tool exits 0 even then
    EXPECT_NE(std::string::npos, missing.out.find(":-( unable to open(\"/dev/scd9\")"));
}

TEST_F(DvdTest, MediainfoNamesMediumAndStatus)
{
    // Each row gives the medium, whether to write it first, the type to be recognised, and the
    // expected blank flag: 1 for a new disc, 0 after a write.
    struct Case {
        const char* kind;
        bool write;
        std::string mediumType;  // what the server's rules make of it
        int blank;
    } cases[] = {
        {"DVD+RW", false, "DVD+RW", 1}, {"DVD+R", false, "DVD+R", 1}, {"DVD-R", false, "DVD-R", 1},
        {"DVD-RW", false, "DVD-RW", 1}, {"DVD+R", true, "DVD+R", 0},  {"DVD+RW", true, "DVD+RW", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.write ? " written" : " blank"));
        w.sim({"insert", "1,0,0", c.kind});
        if (c.write) {
            ASSERT_EQ(0, growisofsDir("-Z", src).r.rc);
        }
        Result r = w.run("dvd+rw-mediainfo-dummy", {"/dev/scd1"}, true);
        EXPECT_EQ(0, r.rc) << r.out;
        // The empty text and -1 match no row, so a missing "Mounted Media" or "Disc status" line
        // fails the checks below.
        std::string type;
        int blank = -1;
        for (const std::string& l : serverLines(r.out)) {
            if (l.find("Mounted Media:") != std::string::npos) {
                // The order and the codes matter because the names contain each other: "DVD+R" is
                // part of "DVD+RW", so the plus types are matched with their code, and "DVD-RW"
                // has to be tried before "DVD-R".
                if (l.find("1Ah, DVD+RW") != std::string::npos)
                    type = "DVD+RW";
                else if (l.find("1Bh, DVD+R") != std::string::npos)
                    type = "DVD+R";
                else if (l.find("DVD-RW") != std::string::npos)
                    type = "DVD-RW";
                else if (l.find("DVD-R") != std::string::npos)
                    type = "DVD-R";
            } else if (l.find("Disc status:") != std::string::npos) {
                blank = l.find("blank") != std::string::npos ? 1 : 0;
            }
        }
        EXPECT_EQ(c.mediumType, type);
        // A blank DVD+RW is unformatted and still says "blank"; once
        // written it reports "complete" like every formatted one.
        EXPECT_EQ(c.blank, blank);
    }
    w.sim({"eject", "1,0,0"});
    Result none = w.run("dvd+rw-mediainfo-dummy", {"/dev/scd1"}, true);
    EXPECT_NE(0, none.rc);
    EXPECT_NE(std::string::npos, none.out.find(":-( no media mounted, exiting..."));
}

TEST_F(DvdTest, CdrdaoCopiesAMasterAndReportsProgress)
{
    std::string iso = w.path("master.iso");
    makeIso(src, iso);
    // An image file as last argument makes this a readable disc for the drive at 0,0,0, the source
    // of the copy. The blank target goes into the writer.
    w.sim({"insert", "0,0,0", "CD-ROM", iso});
    w.sim({"insert", "1,0,0", "CD-R"});
    Result r = w.run(
        "cdrdao-dummy",
        {"copy", "-n", "--on-the-fly", "--speed", "16", "-v", "2", "--source-device", "0,0,0", "--device", "1,0,0"},
        true);
    ASSERT_EQ(0, r.rc) << r.out;
    bool dataTrack = false;
    int lastWritten = -1, total = -1, progress = 0, buffer = -1;
    for (const std::string& l : serverLines(r.out)) {
        // c is set again for each line, and the second pattern counts only when all three numbers
        // convert, so progress lines without a buffer value are left out.
        int a, b, c = -1;
        if (sscanf(l.c_str(), "%d DATA %d", &a, &b) == 2 && a == 1)
            dataTrack = true;
        else if (sscanf(l.c_str(), "Wrote %d of %d MB (Buffers %d", &a, &b, &c) == 3) {
            buffer = c;
            lastWritten = a;
            total = b;
            ++progress;
        }
    }
    EXPECT_TRUE(dataTrack);
    EXPECT_GE(progress, 2);
    // The last progress line must have reached the total, which is what a progress display relies
    // on at the end.
    EXPECT_EQ(total, lastWritten);
    EXPECT_GT(buffer, 0);
    EXPECT_LE(buffer, 100);
    EXPECT_NE(std::string::npos, r.out.find("Writing finished successfully."));
    // The copy is checked twice: against the directory the master was made from, and disc against
    // disc between the two drives.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {"/dev/scd0", "/dev/scd1"}, true).rc);
}

TEST_F(DvdTest, MkisofsWrapperReadsThePreviousSessionOfASimulatedCd)
{
    std::string s1 = w.path("s1.iso");
    makeIso(src, s1);
    w.sim({"insert", "1,0,0", "CD-R"});
    // -multi keeps the disc open, so that -msinfo can name the place of the next session.
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-multi", "-data", s1}, true).rc);
    Result ms = w.run("cdrecord-dummy", {"dev=1,0,0", "-msinfo"});
    std::string more = w.path("more");
    writeFile(more + "/next.txt", "next\n");
    std::string s2 = w.path("s2.iso");
    // The first line of the -msinfo answer, without its line break, is just what -C expects: the
    // start of the last session and that of the next, joined by a comma.
    std::string pair = ms.out.substr(0, ms.out.find('\n'));
    // Here -M gets the drive address itself, where the cdrecord test hands mkisofs the path of the
    // image file. The wrapper has to find the simulated disc behind "1,0,0".
    Result mk = w.run("mkisofs-dummy", {"-quiet", "-R", "-C", pair, "-M", "1,0,0", "-o", s2, more}, true);
    ASSERT_EQ(0, mk.rc) << mk.out;
    ASSERT_EQ(0, w.run("cdrecord-dummy", {"dev=1,0,0", "-data", s2}, true).rc);
    // src was not among the files given for the second image, so it can match only through the
    // tree merged from the first session.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true).rc);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {more, "/dev/scd1"}, true).rc);
}

}  // namespace
