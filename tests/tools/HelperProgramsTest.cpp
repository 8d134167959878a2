// The root gate VERodurOdad and setScheduler.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "ToolRun.h"

using namespace tooltest;

namespace {

// Runs the device gate and the scheduler setter as real child processes and checks their exit
// status and printed text. The helper below goes through runPlain, which merges both output
// streams, so refusal texts are looked for in Result::out. The tests expect 2 for arguments turned
// down by their form, 1 for a well-formed request that the system does not grant, and 0 for
// success.
Result gate(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{binDir() + "/VERodurOdad"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPlain(argv, env);
}

TEST(VERodurOdad, ListsIdeCdDrivesInTheFormTheServerReads)
{
    World w;
    std::string proc = w.path("proc-ide");
    writeFile(proc + "/hda/media", "disk\n");
    writeFile(proc + "/hda/driver", "ide-disk version 1.18\n");
    writeFile(proc + "/hdc/media", "cdrom\n");
    writeFile(proc + "/hdc/driver", "ide-cdrom version 4.61\n");
    writeFile(proc + "/hdd/media", "cdrom\n");
    writeFile(proc + "/hdd/driver", "ide-scsi version 0.93\n");
    Result r = gate({"-listIDEDevices"}, {"VERodurOdadProcIde=" + proc});
    ASSERT_EQ(0, r.rc);
    std::vector<std::string> ideCd;
    std::istringstream in(r.out);
    std::string line;
    int lines = 0;
    // The driver is the third word, and rfind at position 0 is a prefix test: "ide-cdrom" passes,
    // "ide-scsi" does not.
    while (std::getline(in, line)) {
        ++lines;
        std::istringstream words(line);
        std::string dev, media, driver;
        words >> dev >> media >> driver;
        if (media == "cdrom" && driver.rfind("ide-cd", 0) == 0)
            ideCd.push_back(dev);
    }
    // The tree holds three drives but two lines are expected, so the listing itself leaves one
    // out; the loop above then narrows the two to hdc.
    EXPECT_EQ(2, lines) << r.out;
    ASSERT_EQ(1u, ideCd.size());
    EXPECT_EQ("/dev/hdc", ideCd[0]);

    // Without such a directory the list is empty.
    Result none = gate({"-listIDEDevices"}, {"VERodurOdadProcIde=" + w.path("nothing")});
    EXPECT_EQ(0, none.rc);
    EXPECT_EQ("", none.out);
}

TEST(VERodurOdad, RefusesEverythingButCdBlockDevicesAndNumericUids)
{
    // Nearly every row spoils one argument of an otherwise valid pair, so a failure points at one
    // rule. The uid 4294967295 is all ones in 32 bits, the same as -1, which chown takes as "leave
    // the owner alone".
    const char* refused[][2] = {
        {"dev=/etc/passwd", "uid=1000"},
        {"dev=/dev/sda", "uid=1000"},
        {"dev=/dev/hd", "uid=1000"},
        {"dev=/dev/hdaa", "uid=1000"},
        {"dev=/dev/scd0/../sda", "uid=1000"},
        {"dev=/dev/sr0;id", "uid=1000"},
        {"dev=/dev/sr", "uid=1000"},
        {"dev=/dev/scd1234", "uid=1000"},
        {"dev= /dev/sr0", "uid=1000"},
        {"dev=/dev/sr0", "uid=abc"},
        {"dev=/dev/sr0", "uid=-1"},
        {"dev=/dev/sr0", "uid="},
        {"dev=/dev/sr0", "uid=4294967295"},
        {"/dev/sr0", "uid=1000"},
        {"dev=/dev/sr0", "1000"},
    };
    for (auto& c : refused) {
        Result r = gate({"-prepareDevice", c[0], c[1]});
        EXPECT_EQ(2, r.rc) << c[0] << " " << c[1];
        EXPECT_NE(std::string::npos, r.out.find("refused")) << r.out;
    }
    EXPECT_EQ(2, gate({"-prepareDevice", "dev=/dev/sr0"}).rc);
    EXPECT_EQ(2, gate({"-prepareDevice", "dev=/dev/sr0", "uid=1", "extra"}).rc);
    EXPECT_EQ(2, gate({"-shell"}).rc);
    // An allowed name is still checked against the file system.
    if (access("/dev/sr42", F_OK) != 0) {
        // The name has the accepted form, so the request gets past the name check and fails at the
        // open, hence 1 and not 2.
        Result r = gate({"-prepareDevice", "dev=/dev/sr42", "uid=1000"});
        EXPECT_EQ(1, r.rc);
        EXPECT_NE(std::string::npos, r.out.find("cannot open /dev/sr42"));
    }
    // A device outside the list is refused by its name alone.
    EXPECT_EQ(2, gate({"-prepareDevice", "dev=/dev/null", "uid=1000"}).rc);
}

TEST(SetScheduler, ValidatesItsArgumentsStrictly)
{
    // Priorities 0 and 100 sit just outside the Linux round robin range of 1 to 99. A plain strtol
    // would accept "9x" and "+5", so these rows demand a check of the whole word.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"1", "RR"},
        {"1", "RR", "97", "x"},
        {"abc", "RR", "97"},
        {"-1", "RR", "97"},
        {"0", "RR", "97"},
        {"1", "rr", "97"},
        {"1", "OTHER", "97"},
        {"1", "RR", "0"},
        {"1", "RR", "100"},
        {"1", "RR", "9x"},
        {"1", "RR", "+5"},
        {"1 2", "RR", "97"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv{binDir() + "/setScheduler"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(2, runPlain(argv).rc) << (args.empty() ? "" : args[0]);
    }
}

TEST(SetScheduler, GivesAProcessRoundRobinOrSaysWhyNot)
{
    // The child only sleeps, which gives the tool a live process that belongs to this test.
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    Result r = runPlain({binDir() + "/setScheduler", std::to_string(child), "RR", "97"});
    // Policy and priority must be read before the kill, because once the child is reaped its pid
    // no longer names a process.
    int policy = sched_getscheduler(child);
    sched_param p{};
    sched_getparam(child, &p);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (r.rc == 0) {
        EXPECT_EQ(SCHED_RR, policy);
        EXPECT_EQ(97, p.sched_priority);
    } else {
        // Without the right to raise priorities (a container, no root).
        EXPECT_EQ(1, r.rc);
        EXPECT_NE(SCHED_RR, policy);
        EXPECT_NE(std::string::npos, r.out.find("cannot set RR 97")) << r.out;
    }
    // 4194304 is the upper limit of pid_max on 64-bit Linux and pids stay below it, so no process
    // can have this one.
    Result gone = runPlain({binDir() + "/setScheduler", "4194304", "RR", "97"});
    EXPECT_EQ(1, gone.rc);
}

}  // namespace
