// cdrecord as a child: the prompt wodim prints without a line end and then
// waits for an answer never holds a run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "TempDir.h"
#include "base/Exception.h"
#include "burn/Cdrecord.h"
#include "burn/WriterStatus.h"
#include "WodimMemoryLock.h"

namespace {

std::string messageOf(Cdrecord& c, int timeout)
{
    try {
        while (c.readLine(timeout) != nullptr) {
        }
    } catch (const Exception& e) {
        return e.getMessage().str();
    }
    return "";
}

// A stand-in for cdrecord: a shell script (it is given "dev=..." first).
String script(TempDir& tmp, const char* name, const std::string& body)
{
    std::string path = tmp.file(name);
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    runShell("chmod 755 " + path);
    return String(path);
}

TEST(CdrecordRun, ReloadPromptWithoutLineEndEndsTheRun)
{
    TempDir tmp("dz-prompt");
    // A program that asks and then keeps waiting although its input ended:
    // the prompt is found in the unfinished line when the time-out strikes.
    Cdrecord stubborn(script(tmp, "stubborn", "printf 'Re-load disk and hit <CR>'; read answer; sleep 20"), "1,0,0",
                      nullptr);
    stubborn.start(nullptr, false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("Hardware error. Try again!", messageOf(stubborn, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    // A program that gives up when its input ends: the prompt is the last
    // line, and even without a time-out nothing waits.
    Cdrecord giving(script(tmp, "giving", "printf 'Re-load disk and hit <CR>'; read answer || exit 255"), "1,0,0",
                    nullptr);
    giving.start(nullptr, false);
    EXPECT_EQ("Hardware error. Try again!", messageOf(giving, 0));

    // Other time-outs stay time-outs.
    Cdrecord silent(script(tmp, "silent", "printf 'Track 01:    1 of   28 MB written'; sleep 20"), "1,0,0", nullptr);
    silent.start(nullptr, false);
    EXPECT_EQ("timeout", messageOf(silent, 1));
}

TEST(CdrecordRun, SimulatedReloadFaultDuringAWrite)
{
    TempDir tmp("dz-reload");
    std::string bin = DZ_BIN_DIR;
    setenv("DORizuverSimulation", tmp.file("world").c_str(), 1);
    ASSERT_EQ(0, runShell(bin + "/drivesim init --timescale 0 >/dev/null"));
    ASSERT_EQ(0, runShell(bin + "/drivesim insert 1,0,0 CD-R >/dev/null"));
    ASSERT_EQ(0, runShell(bin + "/drivesim fault 1,0,0 reload >/dev/null"));
    ASSERT_EQ(0, runShell("mkdir -p " + tmp.file("d") + " && echo hi > " + tmp.file("d/a") + " && mkisofs -quiet -o " +
                          tmp.file("s.iso") + " " + tmp.file("d")));
    MediumInfo info;
    Cdrecord c(String(bin + "/cdrecord-dummy"), "/dev/scd1", &info);
    for (const char* a : {"-v", "-tao", "gracetime=2", "-data"})
        c.addArg("%s", a);
    c.addArg(tmp.file("s.iso"));
    c.start(nullptr, false);
    EXPECT_EQ("Hardware error. Try again!", messageOf(c, 0));
    EXPECT_EQ(1, info.closed);
    unsetenv("DORizuverSimulation");
}

}  // namespace

namespace {

// Writes through the parser, as a burn runs cdrecord: -v, both streams as
// one, every line parsed as it arrives. With the simulated cdrecord, and with
// the real wodim writing to the emulated drive (parameter true).
class SimulatedWrite : public ::testing::TestWithParam<bool> {
protected:
    TempDir tmp{"dz-write"};
    std::string bin = DZ_BIN_DIR;
    std::string iso;

    void SetUp() override
    {
        setenv("DORizuverSimulation", tmp.file("world").c_str(), 1);
        ASSERT_EQ(0, sim("init --timescale 0"));
        iso = tmp.file("s.iso");
        ASSERT_EQ(0, runShell("mkdir -p " + tmp.file("d") + " && head -c 3000000 /dev/urandom > " + tmp.file("d/a") +
                              " && mkisofs -quiet -o " + iso + " " + tmp.file("d")));
    }
    void TearDown() override { unsetenv("DORizuverSimulation"); }
    int sim(const std::string& args) { return runShell(bin + "/drivesim " + args + " >/dev/null"); }

    struct Run {
        MediumInfo info;
        std::unique_ptr<Cdrecord> cdrecord;
        std::string thrown;
        int result = -1;
    };
    void write(Run& r, std::initializer_list<const char*> options)
    {
        if (GetParam()) {
            std::string wrapper = tmp.file("wodim-emulated");
            writeFile(wrapper, "#!/bin/sh\nLD_PRELOAD=" + std::string(DZ_EMUL_LIB) + " exec wodim \"$@\"\n");
            runShell("chmod 755 " + wrapper);
            r.cdrecord = std::make_unique<Cdrecord>(String(wrapper), "/dev/sr1", &r.info);
        } else {
            r.cdrecord = std::make_unique<Cdrecord>(String(bin + "/cdrecord-dummy"), "/dev/scd1", &r.info);
        }
        r.cdrecord->addArg("-v");
        for (const char* o : options)
            r.cdrecord->addArg("%s", o);
        r.cdrecord->addArg("-data");
        r.cdrecord->addArg(iso);
        r.cdrecord->start(nullptr, false);
        r.thrown = messageOf(*r.cdrecord, 0);
        r.result = r.cdrecord->getResult();
    }
};

TEST_P(SimulatedWrite, ASessionFromStartToFixation)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    sim("insert 1,0,0 CD-R");
    Run r;
    write(r, {"-tao", "speed=8", "gracetime=2"});
    EXPECT_EQ("", r.thrown);
    EXPECT_EQ(0, r.result);
    const CdrecordLines& c = r.cdrecord->lines;
    EXPECT_EQ(359849, r.info.blocksTotal);
    EXPECT_EQ(359849, r.info.blocksCurrent);
    EXPECT_EQ(8, r.info.speed);
    EXPECT_EQ(1, r.info.closed);
    EXPECT_EQ(0, r.info.erasable);
    int mb = static_cast<int>(std::filesystem::file_size(iso) / 1048576);
    EXPECT_EQ(mb, c.mbTotal);
    EXPECT_EQ(mb, c.mbDone);
    EXPECT_EQ(100, c.fifo);
    EXPECT_TRUE(c.fixating);
    EXPECT_FALSE(c.firstErrorText().has_value());
}

TEST_P(SimulatedWrite, FailuresAsTheBurnReportsThem)
{
    if (std::string why = wodimCannotLockItsFifo(); GetParam() && !why.empty())
        GTEST_SKIP() << why;
    // Results of wodim and its stand-in: a write error ends both with 254
    // (after fixating what was written); both end with SIGINT when stopped
    // during the countdown, as wodim does.
    struct Row {
        const char* name;
        const char* setup;  // drivesim commands, ';'-separated
        std::initializer_list<const char*> options;
        const char* thrown;
        int result, realResult;
        const char* firstError;  // nullptr: none
        bool simulatedOnly;      // a fault the emulated drive does not play
    } rows[] = {
        {"no disc", "", {"-tao"}, "", 255, 255, "medium not present - tray closed", false},
        {"does not fit", "insert 1,0,0 CD-R capacity=100", {"-tao"}, "", 255, 255, "may not fit", false},
        {"write error", "insert 1,0,0 CD-R;fault 1,0,0 writeerror 1", {"-tao"}, "", 254, 254, "write error", false},
        {"high speed medium",
         "insert 1,0,0 CD-R;fault 1,0,0 highspeed",
         {"-tao"},
         "Trying to use high speed medium on low speed writer.",
         -1,
         -1,
         nullptr,
         true},
        {"no room for another session",
         "insert 1,0,0 CD-R capacity=12000",
         {"-tao", "-multi", "gracetime=2"},
         "restartWithoutMulti",
         1000 + SIGINT,
         1000 + SIGINT,
         nullptr,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.simulatedOnly && GetParam())
            continue;
        sim("remove 1,0,0");
        sim("load 1,0,0");
        std::string setup = row.setup;
        for (size_t start = 0; start < setup.size();) {
            size_t end = setup.find(';', start);
            if (end == std::string::npos)
                end = setup.size();
            EXPECT_EQ(0, sim(setup.substr(start, end - start)));
            start = end + 1;
        }
        Run r;
        write(r, row.options);
        EXPECT_EQ(row.thrown, r.thrown);
        if (row.result >= 0) {
            EXPECT_EQ(GetParam() ? row.realResult : row.result, r.result);
        }
        std::optional<String> first = r.cdrecord->lines.firstErrorText();
        EXPECT_EQ(row.firstError != nullptr, first.has_value());
        if (row.firstError != nullptr && first) {
            EXPECT_EQ(row.firstError, first->str());
        }
    }
    // Stopped at "Last chance": nothing was written.
    EXPECT_EQ("tray closed medium CD-R blank capacity 12000 sessions 0\n",
              captureShell(bin + "/drivesim status 1,0,0"));
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Writers, SimulatedWrite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RealWodimEmulatedDrive" : "SimulatedCdrecord";
                         });

}  // namespace
