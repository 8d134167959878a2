// Where the simulated tools must print exactly what the Debian tools print:
// the stream of each line, the order of the two streams and the early
// refusals, as captured from wodim 1.1.11, growisofs 7.1 and cdrdao 1.2.4.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ToolRun.h"
#include "WodimMemoryLock.h"

using namespace tooltest;

namespace {

class FidelityTest : public ::testing::Test {
protected:
    World w;
    std::string iso;
    void SetUp() override
    {
        writeFile(w.path("src/a.txt"), std::string(300000, 'a'));
        iso = w.path("s.iso");
        makeIso(w.path("src"), iso);
    }
    // The environment of a real tool against this world's emulated drives.
    std::vector<std::string> realEnv() const
    {
        return {"DORizuverSimulation=" + w.path("world"), std::string("LD_PRELOAD=") + DZ_EMUL_LIB};
    }
};

// The lines of a transcript, as the server reads them, that keep(line) wants.
template <class Keep>
std::vector<std::string> linesWhere(const std::string& text, Keep keep)
{
    std::vector<std::string> out;
    for (const std::string& l : serverLines(text))
        if (keep(l))
            out.push_back(l);
    return out;
}

size_t at(const std::string& text, const std::string& what)
{
    size_t p = text.find(what);
    EXPECT_NE(std::string::npos, p) << "missing: " << what << "\n" << text;
    return p;
}

TEST_F(FidelityTest, MultiWithIsosizeIsRefusedBeforeTheDriveIsOpened)
{
    w.sim({"insert", "0,0,0", "CD-ROM", iso});
    w.sim({"insert", "1,0,0", "CD-R"});
    for (auto order :
         {std::vector<std::string>{"-multi", "-isosize"}, std::vector<std::string>{"-isosize", "-multi"}}) {
        std::vector<std::string> args{"dev=/dev/scd1", "-v", "-dao"};
        args.insert(args.end(), order.begin(), order.end());
        args.push_back("/dev/scd0");
        Result r = w.run("cdrecord-dummy", args);
        EXPECT_EQ(255, r.rc);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("wodim: Cannot get isosize for multi session disks.\n", r.err);
    }
    EXPECT_NE(std::string::npos, w.sim({"status", "1,0,0"}).find("medium CD-R blank"));
    // Without -multi the copy is written.
    EXPECT_EQ(0, w.run("cdrecord-dummy", {"dev=/dev/scd1", "-dao", "-isosize", "/dev/scd0"}).rc);
}

TEST_F(FidelityTest, AWriteWithoutModeSaysSoOnStandardError)
{
    const std::string notice =
        "wodim: No write mode specified.\nwodim: Assuming -tao mode.\n"
        "wodim: Future versions of wodim may have different drive dependent defaults.\n";
    struct Case {
        std::vector<std::string> mode;
        bool notice;
    } cases[] = {{{}, true}, {{"-tao"}, false}, {{"-dao"}, false}, {{"-sao"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.empty() ? "no mode" : c.mode[0]);
        w.sim({"insert", "1,0,0", "CD-R"});
        std::vector<std::string> args{"dev=/dev/scd1"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        args.insert(args.end(), {"-data", iso});
        Result r = w.run("cdrecord-dummy", args);
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(c.notice, r.err.rfind(notice, 0) == 0) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("No write mode"));
    }
    // Not for commands that write no track.
    EXPECT_EQ(std::string::npos, w.run("cdrecord-dummy", {"dev=/dev/scd1", "-toc"}).err.find("No write mode"));
}

TEST_F(FidelityTest, VerboseStartOrderOfBothStreams)
{
    w.sim({"insert", "1,0,0", "CD-R"});
    // The stderr order with the pseudo SCSI address: the address lines come
    // before the deprecation warning, in wodim's own words (the real one
    // prints them for that address with no drive behind it).
    Result inq = w.run("cdrecord-dummy", {"-v", "dev=1,0,0", "-inq"});
    ASSERT_EQ(0, inq.rc);
    Result real = runPlain({"wodim", "-v", "dev=1,0,0", "-inq"});
    size_t from = real.out.find("scsidev: ");
    ASSERT_NE(std::string::npos, from) << real.out;
    size_t end = from;
    for (int line = 0; line < 3 && end != std::string::npos; ++line)
        end = real.out.find('\n', end + 1);
    ASSERT_NE(std::string::npos, end) << real.out;
    std::string addressAndWarning = real.out.substr(from, end + 1 - from);
    EXPECT_NE(std::string::npos, addressAndWarning.find("WARNING: the deprecated pseudo SCSI syntax")) << real.out;
    EXPECT_EQ(0u, inq.err.find(addressAndWarning)) << inq.err;
    EXPECT_EQ(0u, inq.out.find("TOC Type: 1 = CD-ROM\n")) << inq.out;

    struct Case {
        std::vector<std::string> args;
        const char* tocType;
    } cases[] = {
        {{"-multi", iso}, "3 = CD-ROM XA mode 2"},
        {{"-multi", "-data", iso}, "1 = CD-ROM"},
        {{"-data", iso}, "1 = CD-ROM"},
        {{"-toc"}, "1 = CD-ROM"},
    };
    for (const Case& c : cases) {
        w.sim({"insert", "1,0,0", "CD-R"});
        std::vector<std::string> args{"-v", "-tao", "dev=/dev/scd1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = w.run("cdrecord-dummy", args);
        EXPECT_EQ(0u, r.out.find(std::string("TOC Type: ") + c.tocType + "\n")) << r.out;
    }

    // -waiti: the wait for data is announced after the TOC type.
    w.sim({"insert", "1,0,0", "CD-R"});
    long sectors = 0;
    {
        Result size = runPlain({"mkisofs", "-print-size", "-quiet", w.path("src")});
        sectors = std::stol(size.out);
    }
    Result fly = w.run(
        "cdrecord-dummy",
        {"-v", "-tao", "dev=/dev/scd1", "tsize=" + std::to_string(sectors) + "s", "-waiti", "-data", "-"}, false, iso);
    ASSERT_EQ(0, fly.rc) << fly.err;
    EXPECT_EQ(0u, fly.out.find("TOC Type: 1 = CD-ROM\nWaiting for data on stdin...\n")) << fly.out;
    Result quiet = w.run("cdrecord-dummy", {"-tao", "dev=/dev/scd1", "-waiti", "-data", "-"}, false, iso);
    EXPECT_EQ(std::string::npos, quiet.out.find("Waiting for data"));
}

TEST_F(FidelityTest, WriteErrorLineGoesToStandardOutput)
{
    w.sim({"insert", "1,0,0", "CD-R"});
    w.sim({"fault", "1,0,0", "writeerror"});
    Result r = w.run("cdrecord-dummy", {"-v", "-tao", "dev=/dev/scd1", "-data", iso});
    EXPECT_EQ(254, r.rc);
    EXPECT_NE(std::string::npos, r.out.find("\nwrite track data: error after ")) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find("write track data")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Sense Code: 0x0C Qual 0x00 (write error)"));
    EXPECT_NE(std::string::npos, r.err.find("wodim: A write error occured."));
}

// After a failed WRITE wodim still fixates what came before it and exits
// 254: the same lines, the same failing command and the same disc from the
// simulated cdrecord and the real wodim on the emulated drive.
TEST_F(FidelityTest, WriteErrorIsFixatedAndEndsWith254AsWithWodim)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string big = w.path("big.iso");
    std::string bytes(5 * 1048576, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char)(i * 13 % 251 + 1);
    writeFile(w.path("big/data.bin"), bytes);
    makeIso(w.path("big"), big);
    struct Outcome {
        int rc;
        std::vector<std::string> lines;
        std::string status, disc;
    };
    auto runOnce = [&](bool real) {
        w.sim({"insert", "1", "CD-R"});
        w.sim({"fault", "1", "writeerror", "2"});
        std::vector<std::string> args{"-v", "speed=16", "gracetime=0", "-tao", "-data", big};
        Result r;
        if (real) {
            args.insert(args.begin(), {"wodim", "dev=/dev/sr1"});
            r = runPlain(args, realEnv());
        } else {
            args.insert(args.begin(), "dev=/dev/scd1");
            r = w.run("cdrecord-dummy", args, true);
        }
        Outcome o{r.rc, {}, w.sim({"status", "1"}), readFile(w.image("1"))};
        for (const std::string& l : serverLines(r.out))
            if (l.rfind("write track data:", 0) == 0 || l.rfind("CDB:", 0) == 0 || l.rfind("Sense Code:", 0) == 0 ||
                l.rfind("wodim: A write error", 0) == 0 || l.rfind("Fixating...", 0) == 0 ||
                l.rfind("Track 01: Total bytes", 0) == 0 || l.rfind("cmd finished after", 0) == 0)
                o.lines.push_back(l.rfind("cmd finished after", 0) == 0 ? l.substr(l.find(" timeout")) : l);
        return o;
    };
    Outcome real = runOnce(true);
    Outcome sim = runOnce(false);
    EXPECT_EQ(254, real.rc);
    EXPECT_EQ(real.rc, sim.rc);
    EXPECT_EQ(real.lines, sim.lines);
    EXPECT_EQ(real.status, sim.status);
    EXPECT_NE(std::string::npos, sim.status.find("closed")) << sim.status;
    // What came before the failed command is on the disc, byte for byte.
    EXPECT_EQ(real.disc, sim.disc);
    EXPECT_GT(sim.disc.size(), 1048576u);
}

TEST_F(FidelityTest, WriteWithoutDiscShowsTheTrackSummaryFirst)
{
    Result r = w.run("cdrecord-dummy", {"-v", "-tao", "dev=/dev/scd1", "-data", iso});
    EXPECT_EQ(255, r.rc);
    size_t track = at(r.out, "Track 01: data ");
    size_t total = at(r.out, "Total size: ");
    EXPECT_LT(track, total);
    at(r.out, "Lout start: ");
    // Nothing that needs a disc.
    EXPECT_EQ(std::string::npos, r.out.find("Blocks total:"));
    EXPECT_EQ(std::string::npos, r.out.find("Current Secsize"));
    at(r.err, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)");
    EXPECT_NE(std::string::npos, r.err.rfind("wodim: No disk / Wrong disk!\n"));
}

// In a pipe wodim's standard output is block-buffered and flushed only at
// the countdown, the progress lines and "Fixating...". What was printed
// before an early exit therefore reaches a merged reader after the messages
// on standard error, as with the real program.
TEST_F(FidelityTest, StandardOutputIsBufferedAsInTheRealProgram)
{
    w.sim({"insert", "1,0,0", "CD-R", "capacity=50"});
    Result full = w.run("cdrecord-dummy", {"-v", "-tao", "dev=/dev/scd1", "-data", iso}, true);
    EXPECT_EQ(255, full.rc);
    size_t warning = at(full.out, "wodim: WARNING: Data may not fit on current disk.");
    size_t blocks = at(full.out, "Blocks total: 50 ");
    EXPECT_LT(warning, blocks) << full.out;
    // The TOC type, printed first, arrives after the start-up lines on stderr.
    EXPECT_LT(at(full.out, "Wodim version: 1.1.11"), at(full.out, "TOC Type: 1 = CD-ROM"));

    // A normal write: the countdown flushes what came before it, the
    // progress lines come as they are written, and the end of the run is
    // handed over before the fifo statistics on stderr.
    w.sim({"insert", "1,0,0", "CD-R"});
    Result ok = w.run("cdrecord-dummy", {"-v", "-tao", "dev=/dev/scd1", "-data", iso}, true);
    ASSERT_EQ(0, ok.rc) << ok.out;
    EXPECT_LT(at(ok.out, "Blocks total: "), at(ok.out, "Last chance to quit"));
    EXPECT_LT(at(ok.out, "Fixating..."), at(ok.out, "wodim: fifo had "));
    EXPECT_LT(at(ok.out, "Fixating time:"), at(ok.out, "wodim: fifo had "));
}

TEST_F(FidelityTest, GrowisofsRunsGenisoimageNamedByItsOwnVariable)
{
    w.sim({"insert", "1,0,0", "DVD+RW"});
    std::vector<std::string> args{binDir() + "/growisofs-dummy", "-dry-run", "-Z", "/dev/scd1", "-R", "."};
    std::string world = "DORizuverSimulation=" + w.path("world");
    Result plain = runPlain(args, {world, "MKISOFS=/bin/false"}, w.path("src"));
    EXPECT_EQ(0, plain.rc) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find("Executing 'genisoimage -R . | builtin_dd of=/dev/scd1")) << plain.out;
    Result named = runPlain(args, {world, "GENISOIMAGE=mkisofs"}, w.path("src"));
    EXPECT_NE(std::string::npos, named.out.find("Executing 'mkisofs -R . | builtin_dd")) << named.out;
    Result version = runPlain({binDir() + "/growisofs-dummy", "-version"}, {world, "MKISOFS=/bin/false"});
    EXPECT_NE(std::string::npos, version.out.find("  front-ending to genisoimage: genisoimage 1.1.11 (Linux)"))
        << version.out;
}

TEST_F(FidelityTest, CdrdaoNamesAMissingWriterFirst)
{
    w.sim({"insert", "0,0,0", "CD-ROM", iso});
    Result r = w.run("cdrdao-dummy", {"copy", "-n", "--source-device", "/dev/scd7", "--device", "/dev/scd9"});
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("ERROR: Unable to open SCSI device /dev/scd9: No such file or directory."))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("/dev/scd7"));
    Result source = w.run("cdrdao-dummy", {"copy", "-n", "--source-device", "/dev/scd7", "--device", "/dev/scd1"});
    EXPECT_EQ(1, source.rc);
    EXPECT_NE(std::string::npos, source.err.find("ERROR: Cannot setup device /dev/scd7."));
}

TEST_F(FidelityTest, CdrdaoUsageIsTheRealOne)
{
    Result real = runPlain({"cdrdao"});
    Result sim = w.run("cdrdao-dummy", {}, true);
    EXPECT_EQ(1, sim.rc);
    EXPECT_EQ(real.rc, sim.rc);
    EXPECT_EQ(real.out, sim.out);
}

TEST_F(FidelityTest, WriteStartLinesOfTheFifoAndTheDmaTest)
{
    w.sim({"insert", "1,0,0", "CD-R"});
    Result r = w.run("cdrecord-dummy", {"-v", "-tao", "fs=8m", "dev=/dev/scd1", "-data", iso});
    ASSERT_EQ(0, r.rc);
    EXPECT_NE(std::string::npos, r.out.find("\nFIFO size      : 8388608 = 8192 KB\n")) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("SCSI buffer size: 64512\nBeginning DMA speed test. Set CDR_NODMATEST "
                                            "environment variable if device\ncommunication breaks or freezes "
                                            "immediately after that.\n"))
        << r.err;
    w.sim({"insert", "1,0,0", "CD-R"});
    Result quiet = w.run("cdrecord-dummy", {"-v", "-tao", "dev=/dev/scd1", "-data", iso}, false, "",
                         {"CDR_NODMATEST=1", "CDR_FIFOSIZE=2m"});
    EXPECT_EQ(std::string::npos, quiet.err.find("DMA speed test"));
    EXPECT_NE(std::string::npos, quiet.out.find("\nFIFO size      : 2097152 = 2048 KB\n"));
}

// -msinfo on a closed disc: wodim's attempt to reopen the disc and its
// explanation come before the line the server reads.
TEST_F(FidelityTest, MsinfoOnAClosedDiscAsWodimSaysIt)
{
    w.sim({"insert", "1,0,0", "CD-R", iso});
    Result sim = w.run("cdrecord-dummy", {"dev=/dev/scd1", "-msinfo"}, true);
    Result real = runPlain({"wodim", "dev=/dev/sr1", "-msinfo"}, realEnv());
    EXPECT_EQ(0, sim.rc);
    EXPECT_EQ(real.rc, sim.rc);
    EXPECT_EQ(real.out, sim.out);
    EXPECT_NE(std::string::npos, sim.out.rfind("wodim: Cannot read first writable address\n"));
}

// Short tracks as the real wodim writes them on the emulated drive: padded
// to 300 sectors (audio only with -pad, else refused), the pad announced in
// the track header and before the byte count, the totals of TAO with its
// pregaps, and the warning and the 20 s more grace of a tsize under 300
// sectors. The simulated cdrecord must print the same lines and leave the
// same disc.
class ShortTrackFidelityTest : public FidelityTest {
protected:
    struct Run {
        int rc = -1;
        std::vector<std::string> out, err;
        std::string status, toc;
    };
    std::string wav(const std::string& name, const std::string& seconds)
    {
        std::string path = w.path(name);
        Result s = runPlain({"sox", "-n", "-b", "16", "-r", "44100", "-c", "2", path, "synth", seconds, "sine", "440"});
        EXPECT_EQ(0, s.rc) << s.out;
        return path;
    }
    // The lines of a write that tell the track sizes, the totals and the
    // refusals; the progress lines and the device names are left out.
    static std::vector<std::string> sizeLines(const std::string& text)
    {
        std::vector<std::string> out;
        bool countdown = false;
        for (const std::string& l : serverLines(text)) {
            bool keep = (l.rfind("Track ", 0) == 0 && l.find(" MB written") == std::string::npos) ||
                        l.rfind("Total size:", 0) == 0 || l.rfind("Lout start:", 0) == 0 ||
                        l.rfind("Blocks total:", 0) == 0 || l.rfind("Current Secsize:", 0) == 0 ||
                        l.rfind("wodim: Bad audio", 0) == 0 || l.rfind("wodim: Audio tracks", 0) == 0 ||
                        l.rfind("Speed set to", 0) == 0 || l.rfind("wodim: See ", 0) == 0 ||
                        l.rfind("WARNING: found a microscopic", 0) == 0 ||
                        l.rfind("         Do you really want", 0) == 0;
            if (!countdown && l.rfind("Last chance to quit", 0) == 0) {
                keep = true;
                countdown = true;
            }
            if (keep)
                out.push_back(l);
        }
        return out;
    }
    Run write(bool real, const std::string& args)
    {
        w.sim({"insert", "1", "CD-R"});
        std::string program = real ? "wodim dev=/dev/sr1" : binDir() + "/cdrecord-dummy dev=/dev/scd1";
        std::vector<std::string> env =
            real ? realEnv() : std::vector<std::string>{"DORizuverSimulation=" + w.path("world")};
        std::string errFile = w.path("stderr.txt");
        Result r = runPlain({"sh", "-c", "exec " + program + " -v speed=16 gracetime=0 " + args + " 2>" + errFile}, env,
                            w.dir());
        Run run;
        run.rc = r.rc;
        run.out = sizeLines(r.out);
        run.err = sizeLines(readFile(errFile));
        run.status = w.sim({"status", "1"});
        run.toc = runPlain({"sh", "-c", "exec " + program + " -toc 2>/dev/null"}, env).out;
        return run;
    }
};

TEST_F(ShortTrackFidelityTest, PaddingRefusalsAndTotalsAreWodims)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    wav("a2.wav", "2");
    wav("a5.wav", "5");
    wav("a55.wav", "5.5");
    writeFile(w.path("tiny/t.txt"), "tiny");
    makeIso(w.path("tiny"), w.path("tiny.iso"));
    long tiny = (long)(std::filesystem::file_size(w.path("tiny.iso")) / 2048);
    ASSERT_LT(tiny, 300);
    const std::string tsize = "tsize=" + std::to_string(tiny) + "s";
    for (const std::string& args : std::vector<std::string>{
             "-tao -audio -pad a2.wav a5.wav",
             "-dao -audio -pad a2.wav a5.wav",
             "-tao -audio -pad a55.wav",
             "-tao -audio a2.wav",
             "-tao -audio a55.wav",
             "-tao -audio padsize=10s a5.wav",
             "-dao -data " + tsize + " - < tiny.iso",
             "-tao -data " + tsize + " padsize=300s - < tiny.iso",
             "-tao -data -pad tiny.iso s.iso",
         }) {
        SCOPED_TRACE(args);
        Run real = write(true, args);
        Run sim = write(false, args);
        EXPECT_EQ(real.rc, sim.rc);
        EXPECT_EQ(real.out, sim.out);
        EXPECT_EQ(real.err, sim.err);
        EXPECT_EQ(real.status, sim.status);
        EXPECT_EQ(real.toc, sim.toc);
    }
}

// growisofs's own lines about the drive (its speed, the formatting and the
// session end) in the order the real one prints them on the emulated drive.
TEST_F(FidelityTest, GrowisofsDriveLinesAreTheRealOnes)
{
    auto driveLines = [](const std::string& text, const std::string& dev) {
        std::vector<std::string> out;
        for (const std::string& l : serverLines(text))
            if (l.rfind(dev + ": ", 0) == 0)
                out.push_back(l.substr(dev.size()));
        return out;
    };
    for (const char* kind : {"DVD+RW", "DVD-R", "DVD+R"}) {
        SCOPED_TRACE(kind);
        w.sim({"insert", "1", kind});
        Result real = runPlain({"growisofs", "-Z", "/dev/sr1=" + iso}, realEnv());
        ASSERT_EQ(0, real.rc) << real.out;
        std::string realStatus = w.sim({"status", "1"});
        w.sim({"insert", "1", kind});
        Result sim = w.run("growisofs-dummy", {"-Z", "/dev/scd1=" + iso}, true);
        ASSERT_EQ(0, sim.rc) << sim.out;
        EXPECT_EQ(driveLines(real.out, "/dev/sr1"), driveLines(sim.out, "/dev/scd1"));
        EXPECT_EQ(realStatus, w.sim({"status", "1"}));
    }
}

// dvd+rw-format's decisions as the real one takes them on the emulated drive:
// which media it formats or blanks unasked, which it refuses and with which
// words, and the disc it leaves. The percentages are left out: the emulated
// drive formats at once, so the real program shows none.
TEST_F(FidelityTest, DvdRwFormatRefusesAndProceedsAsTheRealOne)
{
    auto said = [](const std::string& text, const std::string& dev) {
        std::vector<std::string> out;
        for (std::string l : serverLines(text)) {
            if (l.empty() || l.rfind("* formatting", 0) == 0 || l.rfind("* blanking", 0) == 0)
                continue;
            size_t at = l.find(dev);
            if (at != std::string::npos)
                l.replace(at, dev.size(), "DEV");
            out.push_back(l);
        }
        return out;
    };
    struct Case {
        std::vector<std::string> insert;
        bool formatFirst;
        std::vector<std::string> args;
    } cases[] = {
        {{"DVD+RW"}, false, {}},          {{"DVD+RW"}, false, {"-blank"}},
        {{"DVD+RW", "s.iso"}, false, {}}, {{"DVD+RW", "s.iso"}, false, {"-force", "-gui"}},
        {{"DVD-RW"}, false, {}},          {{"DVD-RW"}, false, {"-force"}},
        {{"DVD-RW", "s.iso"}, false, {}}, {{"DVD-RW", "s.iso"}, false, {"-blank", "-gui"}},
        {{"DVD-RW"}, true, {}},           {{"DVD-RW"}, true, {"-blank"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.insert)
            name += a + " ";
        for (const std::string& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name + (c.formatFirst ? "(formatted)" : ""));
        auto prepare = [&] {
            std::vector<std::string> insert{"insert", "1"};
            for (const std::string& a : c.insert)
                insert.push_back(a == "s.iso" ? iso : a);
            w.sim(insert);
            if (c.formatFirst)
                w.run("dvd+rw-format-dummy", {"-force", "/dev/scd1"});
        };
        prepare();
        std::vector<std::string> argv{"dvd+rw-format"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("/dev/sr1");
        Result real = runPlain(argv, realEnv());
        std::string realStatus = w.sim({"status", "1"});
        prepare();
        std::vector<std::string> args(c.args);
        args.push_back("/dev/scd1");
        Result sim = w.run("dvd+rw-format-dummy", args, true);
        EXPECT_EQ(0, real.rc);
        EXPECT_EQ(real.rc, sim.rc);
        EXPECT_EQ(said(real.out, "/dev/sr1"), said(sim.out, "/dev/scd1"));
        EXPECT_EQ(realStatus, w.sim({"status", "1"}));
    }
}

// A drive that stays "becoming ready" for a whole run: wodim waits for it
// and gives up with its own words, no sense dump and no "No disk".
TEST_F(FidelityTest, ADriveThatNeverGetsReadyIsGivenUpAsWodimDoes)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    auto said = [](const std::string& text) {
        return linesWhere(text, [](const std::string& l) {
            return l.rfind("wodim: CD/DVD", 0) == 0 || l.rfind("wodim: No disk", 0) == 0 ||
                   l.rfind("Sense Code:", 0) == 0 || l.rfind("Track 01:", 0) == 0 || l.rfind("Total size:", 0) == 0;
        });
    };
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-toc"}, {"-msinfo"}, {"-atip"}, {"gracetime=0", "blank=fast"}, {"-v", "-tao", "-data", iso}}) {
        SCOPED_TRACE(args[0]);
        w.sim({"insert", "1", "CD-RW", iso, "appendable"});
        w.sim({"fault", "1", "notready"});
        std::vector<std::string> argv{"wodim", "dev=/dev/sr1"};
        argv.insert(argv.end(), args.begin(), args.end());
        Result real = runPlain(argv, realEnv());
        w.sim({"fault", "1", "notready"});
        std::vector<std::string> simArgs{"dev=/dev/scd1"};
        simArgs.insert(simArgs.end(), args.begin(), args.end());
        Result sim = w.run("cdrecord-dummy", simArgs, true);
        EXPECT_EQ(255, real.rc);
        EXPECT_EQ(real.rc, sim.rc);
        EXPECT_EQ(said(real.out), said(sim.out));
        EXPECT_TRUE(hasLine(serverLines(sim.out), "wodim: CD/DVD-Recorder not ready.")) << sim.out;
    }
}

// On an appendable disc the track summary counts the tracks of the run
// (Track 01), the write the disc's tracks (Track 02), as wodim does.
TEST_F(FidelityTest, TrackNumbersOfASecondSession)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    auto said = [](const std::string& text) {
        return linesWhere(text, [](const std::string& l) {
            return (l.rfind("Track ", 0) == 0 && l.find(" MB written") == std::string::npos) ||
                   l.rfind("Starting new track", 0) == 0;
        });
    };
    w.sim({"insert", "1", "CD-R", iso, "appendable"});
    Result real = runPlain({"wodim", "dev=/dev/sr1", "-v", "gracetime=0", "-multi", "-tao", "-data", iso}, realEnv());
    ASSERT_EQ(0, real.rc) << real.out;
    std::string realStatus = w.sim({"status", "1"});
    w.sim({"insert", "1", "CD-R", iso, "appendable"});
    Result sim = w.run("cdrecord-dummy", {"dev=/dev/scd1", "-v", "gracetime=0", "-multi", "-tao", "-data", iso}, true);
    ASSERT_EQ(0, sim.rc) << sim.out;
    auto lines = said(sim.out);
    EXPECT_EQ(said(real.out), lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].rfind("Track 01: data ", 0)) << lines[0];
    EXPECT_EQ(realStatus, w.sim({"status", "1"}));
    // The fixation's time is handed over before the fifo's figures.
    for (const Result* r : {&real, &sim})
        EXPECT_LT(at(r->out, "Fixating time:"), at(r->out, "wodim: fifo had")) << r->out;
}

// cdrdao copy as the real one prints it on the emulated drives, with and
// without --on-the-fly: the devices in the order it opens them, the copy's
// steps, the progress form with both buffers and the last lines. Left out:
// the reader's MSF ticks and the sub-channel findings, which follow the
// reader's timing and its sub-channel data.
TEST_F(FidelityTest, CdrdaoCopyIsTheRealTranscript)
{
    auto said = [](const std::string& text) {
        std::vector<std::string> out;
        std::regex tick("^[0-9][0-9]:[0-9][0-9]:00$"), file("cddata[0-9]+"), fill("min [0-9]+%");
        for (std::string l : serverLines(text)) {
            // (The real one also warns when it is not root that it cannot
            // raise its scheduling priority.)
            if (std::regex_match(l, tick) || l.find("sub-channel") != std::string::npos ||
                l.rfind("WARNING: No super user permission", 0) == 0 ||
                l.find("--driver generic-mmc:0x1") != std::string::npos || l.rfind("CD image reading", 0) == 0)
                continue;
            // The buffer figures follow the reader's pace.
            if (l.rfind("Wrote ", 0) == 0 && l.find(" MB (Buffers ") != std::string::npos)
                l = l.substr(0, l.find(" (Buffers "));
            l = std::regex_replace(std::regex_replace(l, file, "cddataN"), fill, "min X%");
            out.push_back(l);
        }
        return out;
    };
    w.sim({"insert", "0", "CD-ROM", iso});
    for (bool fly : {true, false}) {
        SCOPED_TRACE(fly ? "on the fly" : "through a file");
        std::vector<std::string> args{
            "copy", "--source-driver", "generic-mmc-raw", "--driver", "generic-mmc", "--speed",
            "16",   "--source-device", "/dev/sr0",        "--device", "/dev/sr1"};
        if (fly)
            args.insert(args.begin() + 1, "--on-the-fly");
        w.sim({"insert", "1", "CD-R"});
        std::vector<std::string> argv{"cdrdao"};
        argv.insert(argv.end(), args.begin(), args.end());
        Result real = runPlain(argv, realEnv(), w.dir());
        std::string realStatus = w.sim({"status", "1"});
        w.sim({"insert", "1", "CD-R"});
        Result sim = w.run("cdrdao-dummy", args, true);
        EXPECT_EQ(0, real.rc) << real.out;
        EXPECT_EQ(real.rc, sim.rc);
        EXPECT_EQ(said(real.out), said(sim.out));
        EXPECT_EQ(realStatus, w.sim({"status", "1"}));
    }
}

}  // namespace
