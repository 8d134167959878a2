// The server outside simulation mode, with the simulator standing in for the
// hardware: its tools are configured as the real ones, and its drives' block
// devices exist under /dev in a mount namespace of the server's own. So the
// path a real machine takes (tool presence, the setuid and resmgr checks,
// detection, the drives' names and the raw-device checks) is run for real.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "disc_world.h"

namespace {

// Makes a private /dev: a tmpfs holding the usual character devices of the
// real /dev (bind-mounted) and an empty file for each name given in
// $DZ_FAKE_DEVICES, then runs the rest of the command line.
constexpr const char* privateDevScript = R"(set -e
root=$DZ_DEV_ROOT
mount -t tmpfs -o mode=0755 dz-dev "$root"
for n in null zero full random urandom tty; do
  [ -e /dev/$n ] || continue
  : > "$root/$n"
  mount --bind /dev/$n "$root/$n"
done
ln -s /proc/self/fd "$root/fd"
ln -s /proc/self/fd/0 "$root/stdin"
ln -s /proc/self/fd/1 "$root/stdout"
ln -s /proc/self/fd/2 "$root/stderr"
mkdir "$root/pts" "$root/shm"
for d in $DZ_FAKE_DEVICES; do : > "$root/$d"; chmod 0660 "$root/$d"; done
mount --bind "$root" /dev
exec "$@"
)";

class RealDrivePath : public ::testing::Test {
protected:
    ServerInstance server;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a private mount namespace";
        // Whether this machine lets us make a mount namespace with a tmpfs.
        std::string probe = server.path("probe");
        ::mkdir(probe.c_str(), 0755);
        if (runShell("unshare -m --propagation private sh -c 'mount -t tmpfs dz-probe " + probe + "' 2>/dev/null") != 0)
            GTEST_SKIP() << "cannot create a private mount namespace here (unshare -m with a tmpfs mount failed)";
    }

    // The simulator's world with the given drives, its tools as the real
    // tools, simulation off, the server in the namespace.
    void startWith(const std::vector<std::string>& drives, const std::string& devices)
    {
        std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
        ASSERT_EQ(runShell(sim + " init --empty --timescale 0"), 0);
        for (const std::string& d : drives)
            ASSERT_EQ(runShell(sim + " add " + d), 0) << d;
        auto bin = [](const char* name) { return ServerInstance::binary(name); };
        server.configText("portNo=" + std::to_string(server.port()) + "\nspoolDir=" + server.path("spool") +
                          "\nlogDir=" + server.path("log") + "\nhttpDir=" + server.path("http") +
                          "\nexportDir=" + server.path("export") + "\nprojectsDir=" + server.path("projects") +
                          "\nsimulation=off\nlogLevel=3\ncdrecordInternalPath=" + bin("cdrecord-dummy") +
                          "\nmkisofsInternalPath=/usr/bin/mkisofs\ngrowisofsPath=" + bin("growisofs-dummy") +
                          "\ndvd+rw-formatPath=" + bin("dvd+rw-format-dummy") + "\ndvd+rw-mediainfoPath=" +
                          bin("dvd+rw-mediainfo-dummy") + "\nverifyPath=" + bin("DEZovivuv") +
                          "\nrootGatePath=" + bin("VERodurOdad") + "\nsetSchedulerPath=" + bin("setScheduler") + "\n");
        std::string script = server.path("private-dev.sh");
        writeFile(script, privateDevScript);
        std::string root = server.path("dev");
        ::mkdir(root.c_str(), 0755);
        server.setEnv("DZ_DEV_ROOT", root);
        server.setEnv("DZ_FAKE_DEVICES", devices);
        server.launchThrough({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", script});
        server.start();
    }

    std::string greetingEnd()
    {
        ProtocolClient c(server.port());
        std::vector<std::string> lines = c.greeting();
        return lines.empty() ? "" : lines.back();
    }
};

TEST_F(RealDrivePath, DrivesOnlyUnderSrAreFoundByTheirBlockDevices)
{
    startWith(
        {"1,0,0 /dev/sr0 HL-DT-ST 'DVD+-RW GH50N' A103 CD:48 CD-R:48", "1,1,0 /dev/sr1 SIMUL 'CD-ROM R48' 1.00 CD:48"},
        "sr0 sr1");
    ASSERT_EQ(greetingEnd(), "OK connected") << server.output();
    std::string log = server.output();
    EXPECT_NE(log.find("drive found by cdrecord dev=/dev/sr0 -inq"), std::string::npos) << log;
    EXPECT_NE(log.find("writer = /dev/sr1, writerRawDevice = /dev/sr1"), std::string::npos) << log;
    EXPECT_NE(log.find("writer = /dev/sr0, writerRawDevice = /dev/sr0"), std::string::npos) << log;
    // The reader comes first; the first writer is named as the drive says.
    EXPECT_NE(log.find("CD-ROM used: \"SIMUL CD-ROM R48 1.00\""), std::string::npos) << log;
    EXPECT_NE(log.find("Config::checkForResMgrPatch " + ServerInstance::binary("cdrecord-dummy")), std::string::npos);
}

TEST_F(RealDrivePath, ScannedDrivesUseTheirScdDevices)
{
    startWith({"0,0,0 /dev/scd0 SIMUL 'DVD-RW/DVD+RW W1' 1.00 CD-R:48 DVD+R:16"}, "scd0");
    ASSERT_EQ(greetingEnd(), "OK connected") << server.output();
    EXPECT_NE(server.output().find("writer = 0,0,0, writerRawDevice = /dev/scd0"), std::string::npos);
    EXPECT_NE(server.output().find("CD-writer used: \"SIMUL DVD-RW/DVD+RW W1 1.00\""), std::string::npos);
}

TEST_F(RealDrivePath, AMissingBlockDeviceIsReported)
{
    // The scan finds the drive at scd0, but this machine has no such device.
    startWith({"0,0,0 /dev/scd0 SIMUL 'DVD-RW/DVD+RW W1' 1.00 CD-R:48"}, "");
    EXPECT_EQ(greetingEnd().rfind("ERR Server Configuration Error", 0), 0u);
    EXPECT_NE(server.output().find("reload(): The raw device /dev/scd0 does not exist!"), std::string::npos)
        << server.output();
}

// The real Debian cdrecord (wodim) and the other packaged tools at their
// default paths, outside simulation, with the emulated drive preloaded into
// the server and its children. Each test runs on a machine whose wodim bus
// scan sees the drives (their SCSI generic nodes are there) and on one where
// it does not (the drives answer as /dev/sr* only, and the server asks the
// block devices).
class RealTools : public ::testing::TestWithParam<bool> {
protected:
    ServerInstance server;
    std::string emulation = std::string(DZ_BIN_DIR) + "/../lib/libdzdriveemul.so";

    bool scanSeesTheDrives() const { return GetParam(); }

    void SetUp() override
    {
        if (!fileExists(emulation))
            GTEST_SKIP() << "the emulated drive is not built";
        if (::geteuid() != 0)
            GTEST_SKIP() << "outside simulation the reload wants cdrecord and growisofs run as root (setuid root "
                            "or a server running as root); an ordinary user has neither";
        for (const char* tool : {"/usr/bin/cdrecord", "/usr/bin/mkisofs", "/usr/bin/growisofs",
                                 "/usr/bin/dvd+rw-format", "/usr/bin/dvd+rw-mediainfo", "/usr/bin/sox"})
            if (!fileExists(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }

    // The default configuration (no tool paths), with `more` lines.
    void start(const std::string& more = "")
    {
        writeFile(server.configDir() + "/accounts", storetest::accountLine());
        server.configText("portNo=" + std::to_string(server.port()) + "\nspoolDir=" + server.path("spool") +
                          "\nlogDir=" + server.path("log") + "\nhttpDir=" + server.path("http") + "\nexportDir=" +
                          server.path("export") + "\nprojectsDir=" + server.path("projects") + "\nlogLevel=5\n" + more);
        server.setEnv("LD_PRELOAD", emulation);
        server.setEnv("DORizuverEmulBusScan", scanSeesTheDrives() ? "on" : "off");
        server.start();
    }

    // How many lines of the log hold `text` (the tools' output is logged
    // line by line).
    int logLines(const std::string& text)
    {
        std::istringstream log(disctest::serverLog(server));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }
};

std::string joined(const std::vector<std::string>& runs)
{
    std::string text;
    for (const std::string& r : runs)
        text += r + "\n";
    return text;
}

TEST_P(RealTools, DefaultConfigurationFindsTheEmulatedDrives)
{
    start();
    ProtocolClient c(server.port());
    std::vector<std::string> greeting = c.greeting();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected") << server.output();
    std::string log = server.output();
    EXPECT_NE(log.find("cdrecord = /usr/bin/cdrecord"), std::string::npos) << log;
    EXPECT_NE(log.find("cdrecordVersion = Wodim "), std::string::npos) << log;
    if (scanSeesTheDrives()) {
        EXPECT_NE(log.find("cdrecord -scanbus: 3 drives"), std::string::npos) << log;
        EXPECT_NE(log.find("writer = 0,0,0, writerRawDevice = /dev/sr0"), std::string::npos) << log;
        EXPECT_NE(log.find("writer = 1,1,0, writerRawDevice = /dev/sr2"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("drive found by cdrecord dev=/dev/sr1 -inq"), std::string::npos) << log;
        EXPECT_NE(log.find("writer = /dev/sr0, writerRawDevice = /dev/sr0"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("CD-ROM used: \"SIMUL CD-ROM R48 1.00\""), std::string::npos) << log;
    // Each drive's name is asked of its block device: wodim warns of every
    // bus address it is given, and waits.
    std::vector<std::string> runs = disctest::toolRuns(server, "/usr/bin/cdrecord");
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(std::find(runs.begin(), runs.end(), "dev=/dev/sr" + std::to_string(n) + " -inq") != runs.end())
            << joined(runs);
    EXPECT_EQ(logLines("deprecated pseudo SCSI syntax"), 0) << log;
    if (std::getenv("DZ_SHOW_LOG"))
        std::cout << log;
}

// Every run of wodim in a burn (the medium inspection, the write, the TOC
// read after it) names the writer by its block device: a bus address costs
// wodim's five seconds after its deprecation warning, each run.
TEST_P(RealTools, ABurnAddressesTheWriterByItsBlockDevice)
{
    std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    for (int drive : {1, 2})
        ASSERT_EQ(runShell(sim + " insert " + std::to_string(drive) + " CD-R >/dev/null"), 0);
    server.setEnv("DORizuverReservationTick", "1");
    server.setEnv("DORizuverReservationMinute", "5");
    start("ejectOnReservation=off\nejectOnDone=off\nwaitForCD=1\n");
    auto c = storetest::loggedIn(server);
    EXPECT_EQ(c->reply("newSession small"), "OK ");
    EXPECT_EQ(storetest::finalOf(storetest::withBytes(*c, "putFile /a.txt 6 644 1000000000", "small\n")),
              "OK file stored");
    std::vector<std::string> lines = c->command("burnSession", 120);
    ASSERT_EQ(storetest::finalOf(lines), "OK cdrecord success") << joinLines(lines) << server.output();

    // The reload's inquiries and the write name the drives by their block
    // devices; no run of wodim (the medium inspection before the write, the
    // TOC read after it) was given a bus address, which wodim would have
    // answered with its warning.
    std::vector<std::string> runs = disctest::toolRuns(server, "/usr/bin/cdrecord");
    int writes = 0;
    for (const std::string& run : runs) {
        EXPECT_TRUE(std::regex_search(run, std::regex("^dev=/dev/sr[0-2] "))) << run;
        writes += std::regex_search(run, std::regex("^dev=/dev/sr[12] .* -data -$"));
    }
    EXPECT_EQ(writes, 1) << joined(runs);
    EXPECT_GT(logLines("Vendor_info"), 0);  // the inspection's own lines are in the log
    EXPECT_EQ(logLines("deprecated pseudo SCSI syntax"), 0);
}

INSTANTIATE_TEST_SUITE_P(BusScan, RealTools, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "SeesTheDrives" : "SeesNoDrive";
});

}  // namespace
