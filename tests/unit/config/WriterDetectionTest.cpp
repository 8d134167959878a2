// Writer detection against the drive simulator (and, where a tool must print
// something the simulator does not, a small script in its place).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include "ExceptionText.h"
#include "SimWorld.h"
#include "config/WriterDetection.h"

// The class under test; the fixtures below take its name.
using Detection = WriterDetection;

namespace {

class WriterDetection : public SimWorld {
protected:
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that follow.
    void TearDown() override { ::unsetenv("VERodurOdadProcIde"); }

    // The exception detectWriters throws: message and help.
    std::pair<std::string, std::string> detectFailure(Config& c)
    {
        try {
            Detection(c).detectWriters();
        } catch (const Exception& e) {
            return {e.getMessage().str(), e.getDetail().str()};
        }
        return {"(no exception)", ""};
    }

    // Joins the speeds in index order with single blanks, so one string comparison covers all
    // kinds of media and a failure prints the whole row.
    static std::string speeds(const WriterRecord& w)
    {
        std::string s;
        for (int k = 0; k < mediumKindCount; ++k)
            s += (k ? " " : "") + std::to_string(w.maxSpeeds[k]);
        return s;
    }
};

constexpr const char* installHelp =
    "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!";

TEST_F(WriterDetection, KeysSpeedItemsMediaAndOrder)
{
    emptyWorld();
    drivesim("add 0,0,0 /dev/scd0 PLEXTOR 'CD-R   PX-W1210A' 1.04 CD:32 CD-R:12 CD-RW:10");
    drivesim("add 0,1,0 /dev/scd1 PLEXTOR 'CD-R   PX-W1210A' 1.04 CD:32 CD-R:12 CD-RW:10");
    drivesim("add 0,2,0 /dev/scd2 SIMUL 'CD-ROM RW48' 1.0 CD:48");
    drivesim("add 1,0,0 /dev/scd3 SIMUL 'DVD-RW/DVD+RW W1' 1.0 CD-R:48");
    drivesim("add 1,1,0 /dev/scd4 SIMUL 'DVD+RW D1' 1.0 DVD+R:4");
    Config& c = load(
        // The second Plextor is the faster one; the DVD writer the fastest.
        "device.PLEXTORCD-RPX-W1210A-2.CD-R=12\n"
        "device.SIMULDVD-RW/DVD+RWW1-1.CD-R=48\n"
        // Only DVD+R is left of the last drive, and it reads DVDs; its
        // DVD-R item exists although its name does not say DVD-RW.
        "device.SIMULDVD+RWD1-1.CD-R=0\ndevice.SIMULDVD+RWD1-1.CD-RW=0\n"
        "device.SIMULDVD+RWD1-1.DVD+R=4\ndevice.SIMULDVD+RWD1-1.DVD+RW=0\n"
        "device.SIMULDVD+RWD1-1.DVD=8\ndevice.SIMULDVD+RWD1-1.DVD-R=5\n");
    Detection(c).detectWriters();

    ASSERT_EQ(c.writerCount, 5);
    struct Expected {
        const char* key;
        const char* devArg;
        const char* speeds;  // CD CD-R CD-RW DVD DVD-R DVD-RW DVD+R DVD+RW
        const char* media;
    } expected[] = {
        // A name that says CD-ROM is a reader even when it says RW.
        {"device.SIMULCD-ROMRW48-1", "0,2,0", "16 0 0 0 0 0 0 0", ""},
        {"device.SIMULDVD-RW/DVD+RWW1-1", "1,0,0", "16 48 4 0 2 2 2 2", "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW"},
        {"device.PLEXTORCD-RPX-W1210A-2", "0,1,0", "16 12 4 0 0 0 0 0", "CD-R, CD-RW"},
        {"device.PLEXTORCD-RPX-W1210A-1", "0,0,0", "16 8 4 0 0 0 0 0", "CD-R, CD-RW"},
        {"device.SIMULDVD+RWD1-1", "1,1,0", "16 0 0 8 5 0 4 0", "DVD-R, DVD+R"},
    };
    for (int i = 0; i < 5; ++i) {
        const WriterRecord& w = c.writers[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(w.deviceKey.str(), expected[i].key);
        EXPECT_EQ(w.devArg.str(), expected[i].devArg);
        EXPECT_EQ(speeds(w), expected[i].speeds);
        EXPECT_EQ(w.mediaList.str(), expected[i].media);
        EXPECT_EQ(w.imageFile.str(), dir.file("spool") + "/cdimage" + std::to_string(i) + ".iso");
        // The block device follows the drive's place in the scan.
        std::string scanIndex = std::string(expected[i].devArg) == "0,0,0"   ? "0"
                                : std::string(expected[i].devArg) == "0,1,0" ? "1"
                                : std::string(expected[i].devArg) == "0,2,0" ? "2"
                                : std::string(expected[i].devArg) == "1,0,0" ? "3"
                                                                             : "4";
        EXPECT_TRUE(w.rawDevice.str() == "/dev/scd" + scanIndex || w.rawDevice.str() == "/dev/sr" + scanIndex)
            << w.rawDevice.c_str();
    }
    // The scan's name keeps the blanks the drive pads its fields with.
    EXPECT_EQ(c.writers[3].displayName.str(), "PLEXTOR  CD-R   PX-W1210A");
    EXPECT_EQ(c.maxSpeed, 48);
    EXPECT_TRUE(c.cdReaderFound);
    // Created items are ordinary items with the created value.
    EXPECT_EQ(c.getActiveInt("device.PLEXTORCD-RPX-W1210A-1.CD-RW"), 4);
    EXPECT_EQ(c.getActiveInt("device.SIMULCD-ROMRW48-1.CD-R"), 0);
}

TEST_F(WriterDetection, WithoutDVDSupportNoDVDSpeedsAreCreated)
{
    emptyWorld();
    drivesim("add 0,0,0 /dev/scd0 SIMUL 'DVD-RW/DVD+RW W1' 1.0 CD-R:48");
    Config& c = load("DVDSupport=off\ndevice.SIMULDVD-RW/DVD+RWW1-1.CD=0\n");
    Detection(c).detectWriters();
    ASSERT_EQ(c.writerCount, 1);
    EXPECT_EQ(speeds(c.writers[0]), "0 8 4 0 0 0 0 0");
    EXPECT_EQ(c.writers[0].mediaList.str(), "CD-R, CD-RW");
    EXPECT_FALSE(c.cdReaderFound);
    EXPECT_EQ(c.maxSpeed, 8);
}

TEST_F(WriterDetection, TwentyOneDrivesKeepTwenty)
{
    emptyWorld();
    for (int i = 0; i < 21; ++i)
        drivesim("add " + std::to_string(i / 8) + "," + std::to_string(i % 8) + ",0 /dev/scd" + std::to_string(i) +
                 " SIMUL 'CD-RW X' 1.0 CD-R:8");
    Config& c = load();
    Detection(c).detectWriters();
    EXPECT_EQ(c.writerCount, 20);
    EXPECT_EQ(c.writers[19].deviceKey.str(), "device.SIMULCD-RWX-20");
    EXPECT_EQ(c.lookup("device.SIMULCD-RWX-21.CD"), -1);
}

TEST_F(WriterDetection, DriveSeenByThePlainAndTheAtapiScanIsKeptOnce)
{
    emptyWorld();
    // The simulator's plain scan, like wodim's, also opens /dev/hd*.
    drivesim("add 0,0,0 /dev/hdc LITE-ON 'LTR-48125W' VS06 CD-R:48");
    std::string proc = fakeProcIde("hdc", "ide-cdrom version 4.61");
    Config& c = load();
    c.procIdeDir = proc.c_str();
    Detection(c).detectWriters();
    ASSERT_EQ(c.writerCount, 1);
    EXPECT_EQ(c.writers[0].devArg.str(), "0,0,0");
    EXPECT_EQ(c.writers[0].deviceKey.str(), "device.LITE-ONLTR-48125W-1");
}

TEST_F(WriterDetection, AtapiDrivesTakeTheirIdeDevice)
{
    // A cdrecord whose plain scan sees nothing and whose ATAPI scan sees
    // one drive.
    std::string cdrecord = script("cdrecord",
                                  "case \"$*\" in\n"
                                  "'dev=ATAPI -scanbus') printf \"scsibus0:\\n\\t0,0,0\\t  0) 'LITE-ON ' "
                                  "'LTR-48125W      ' 'VS06' Removable CD-ROM\\n\\t0,1,0\\t  1) *\\n\" ;;\n"
                                  "*) echo 'Cannot open SCSI driver!' >&2; exit 255 ;;\n"
                                  "esac");
    std::string proc = fakeProcIde("hdc", "ide-cdrom version 4.61");
    for (bool rawSupport : {false, true}) {
        SCOPED_TRACE(rawSupport);
        Config& c = load();
        c.setForTest("cdrecordSimulationPath", cdrecord.c_str());
        c.setForTest("ATAPIRawDeviceSupport", rawSupport ? "on" : "off");
        c.procIdeDir = proc.c_str();
        Detection(c).detectWriters();
        ASSERT_EQ(c.writerCount, 1);
        EXPECT_EQ(c.writers[0].devArg.str(), rawSupport ? "/dev/hdc" : "ATAPI:0,0,0");
        EXPECT_EQ(c.writers[0].rawDevice.str(), "/dev/hdc");
    }
}

TEST_F(WriterDetection, FailuresAndTheirHelp)
{
    // Prints a bus with one empty slot and succeeds. That differs from an empty world, where the
    // scan command itself fails and another message is due.
    std::string emptyScan = script("cdrecord-empty", "printf 'scsibus0:\\n\\t0,0,0\\t  0) *\\n'");
    // In the last case the scan fails too, but the IDE drive that is found changes both texts: the
    // general message replaces the scan error, and the help names the drive, hdc.
    struct Case {
        const char* name;
        bool ideDrive;
        bool emptyScanTool;
        const char* message;
        const char* help;
    } cases[] = {
        {"scan fails", false, false, "Error running \"cdrecord -scanbus\"", installHelp},
        {"scan finds nothing", false, true, "Cannot autodetect a writer.", installHelp},
        {"IDE drive under ide-cd", true, false, "Cannot autodetect a writer.",
         "Add \"hdc=ide-scsi\" to your kernel boot parameters!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one fixture, so drives and environment are cleared before each of them.
        emptyWorld();
        ::unsetenv("VERodurOdadProcIde");
        // Without an IDE drive the path names a directory that this test does not create, so no
        // IDE drive of the host machine can slip in.
        std::string proc = k.ideDrive ? fakeProcIde("hdc", "ide-cdrom version 4.61") : dir.file("no-proc");
        Config& c = load();
        if (k.emptyScanTool)
            c.setForTest("cdrecordSimulationPath", emptyScan.c_str());
        c.procIdeDir = proc.c_str();
        auto [message, help] = detectFailure(c);
        EXPECT_EQ(message, k.message);
        EXPECT_EQ(help, k.help);
        // A failed detection must not leave half-filled records counted as writers.
        EXPECT_EQ(c.writerCount, 0);
    }
}

TEST_F(WriterDetection, BlockDevicesAreAskedWhenTheScanFails)
{
    emptyWorld();
    // Only /dev/sr names: wodim's bus scan finds none of them.
    drivesim("add 1,0,0 /dev/sr0 HL-DT-ST 'DVD+-RW GH50N' A103 CD:48 CD-R:48");
    drivesim("add 1,1,0 /dev/sr3 SIMUL 'CD-ROM R48' 1.0 CD:48");
    Config& c = load();
    Detection(c).detectWriters();
    ASSERT_EQ(c.writerCount, 2);
    EXPECT_EQ(c.writers[0].devArg.str(), "/dev/sr3");  // the reader first
    EXPECT_EQ(c.writers[0].rawDevice.str(), "/dev/sr3");
    EXPECT_EQ(c.writers[1].devArg.str(), "/dev/sr0");
    EXPECT_EQ(c.writers[1].rawDevice.str(), "/dev/sr0");
    EXPECT_EQ(c.writers[1].deviceKey.str(), "device.HL-DT-STDVD+-RWGH50N-1");
    EXPECT_EQ(c.writers[1].mediaList.str(), "CD-R, CD-RW, DVD+R, DVD+RW");
    Detection(c).inquireName(1);
    EXPECT_EQ(c.writers[1].displayName.str(), "HL-DT-ST DVD+-RW GH50N A103");
}

TEST_F(WriterDetection, InquiryNamesTheDrive)
{
    defaultWorld();
    Config& c = load();
    Detection(c).detectWriters();
    ASSERT_EQ(c.writerCount, 3);
    for (int i = 0; i < 3; ++i)
        Detection(c).inquireName(i);
    EXPECT_EQ(c.writers[0].displayName.str(), "SIMUL CD-ROM R48 1.00");
    EXPECT_EQ(c.writers[1].displayName.str(), "SIMUL DVD-RW/DVD+RW W1 1.00");

    // The cdrtools spelling of the model's label, and a drive that does not
    // answer.
    std::string german = script("cdrecord-de",
                                "printf \"Vendor_info    : 'PLEXTOR '\\nIdentifikation : 'CD-R   PX-W1210A'\\n"
                                "Revision       : '1.04'\\n\"");
    std::string failing = script("cdrecord-fail", "echo 'wodim: No such file or directory. ' >&2; exit 255");
    c.setForTest("cdrecordSimulationPath", german.c_str());
    Detection(c).inquireName(2);
    EXPECT_EQ(c.writers[2].displayName.str(), "PLEXTOR CD-R   PX-W1210A 1.04");
    c.setForTest("cdrecordSimulationPath", failing.c_str());
    EXPECT_EQ(messageOf([&] { Detection(c).inquireName(2); }), "Error running cdrecord dev=1,1,0 -inq");
    EXPECT_EQ(c.writers[2].displayName.str(), "PLEXTOR CD-R   PX-W1210A 1.04");
}

TEST_F(WriterDetection, RawDevicesMustExistAndBeUsable)
{
    defaultWorld();
    Config& c = load();
    Detection(c).detectWriters();
    // In simulation mode the block devices are the simulator's, and the
    // simulated tools are given the bus addresses.
    EXPECT_EQ(messageOf([&] { Detection(c).checkRawDevices(); }), "(no exception)");
    EXPECT_EQ(c.writers[1].toolDevice().str(), "1,0,0");

    c.setForTest("simulation", "off");
    c.writerCount = 1;
    c.writers[0].rawDevice = dir.file("missing-sr0").c_str();
    EXPECT_EQ(messageOf([&] { Detection(c).checkRawDevices(); }),
              "The raw device " + dir.file("missing-sr0") + " does not exist!");
    EXPECT_EQ(c.writers[0].toolDevice().str(), "0,0,0");

    // A checked block device is what the tools are given from then on; the
    // bus address stays the drive's name.
    std::string device = dir.file("sr0");
    writeFile(device, "");
    ::chmod(device.c_str(), 0600);
    c.writers[0].rawDevice = device.c_str();
    EXPECT_EQ(messageOf([&] { Detection(c).checkRawDevices(); }), "(no exception)");
    EXPECT_EQ(c.writers[0].toolDevice().str(), device);
    EXPECT_EQ(c.writers[0].devArg.str(), "0,0,0");
    // The next detection starts again from the bus addresses.
    c.setForTest("simulation", "on");
    Detection(c).detectWriters();
    EXPECT_EQ(c.writers[0].toolDevice().str(), "0,0,0");
    c.setForTest("simulation", "off");
    c.writerCount = 1;
    c.writers[0].rawDevice = device.c_str();

    // The same for a server running as nobody, which may not use the file.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another user";
    ::chmod(dir.path().c_str(), 0755);
    c.userName = "nobody";
    c.uid = 65534;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text;
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            text = "cannot become nobody";
        } else {
            try {
                Detection(c).checkRawDevices();
                text = "(no exception)";
            } catch (const Exception& e) {
                text = e.getMessage().str() + "\n" + e.getDetail().str();
            }
        }
        ssize_t n = ::write(fds[1], text.data(), text.size());
        (void)n;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(got, "Cannot read and/or write the raw device " + device +
                       "!\nTry\n"
                       "<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>$ chown nobody " +
                       device + "\n$ chmod u+rw " + device + "</pre></td></tr></table>");
}

}  // namespace
