// The burning tools' own waits under the emulated drive follow the world's
// time scale: shortened in a tool's process, untouched at time scale 1 and
// in every other program (the server runs with the same preload). What the
// library did is read from its trace, never from a clock.
#include <filesystem>
#include <regex>

#include "ToolRun.h"
#include "WodimMemoryLock.h"

using namespace tooltest;

namespace {

class FastWaitsTest : public ::testing::Test {
protected:
    World w;
    std::string log() const { return w.path("emul.log"); }

    Result preloaded(const std::vector<std::string>& argv) const
    {
        return runPlain(argv, {"DORizuverSimulation=" + w.dir() + "/world", std::string("LD_PRELOAD=") + DZ_EMUL_LIB,
                               "DORizuverEmulLog=" + log()});
    }
    // The waiting program under a tool's name (the library goes by the name
    // of the running executable).
    std::string waiterNamed(const std::string& name) const
    {
        std::string path = w.path(name);
        std::filesystem::copy_file(DZ_WAITER, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    // The trace's wait lines, without their time and process stamps.
    std::vector<std::string> waits() const
    {
        std::vector<std::string> out;
        std::string text = std::filesystem::exists(log()) ? readFile(log()) : "";
        std::regex stamp(R"(^[0-9.]+ \[[0-9]+\] (wait .*)$)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::smatch m;
            std::string line = text.substr(start, end - start);
            if (std::regex_match(line, m, stamp))
                out.push_back(m[1]);
            start = end + 1;
        }
        return out;
    }
    void clearLog() const { std::filesystem::remove(log()); }
};

TEST_F(FastWaitsTest, EveryTimerCallOfAToolFollowsTheTimescale)
{
    std::string tool = waiterNamed("growisofs");
    // The least a wait keeps at time scale 0: a millisecond, and for a
    // select or poll timer (which paces growisofs's progress report) a
    // hundredth of the wait.
    struct Case {
        const char* arg;
        const char* call;
        double least;
    } cases[] = {{"sleep:1", "sleep 1.000", 0.001},           {"usleep:0.2", "usleep 0.200", 0.001},
                 {"nanosleep:0.2", "nanosleep 0.200", 0.001}, {"clock:0.2", "clock_nanosleep 0.200", 0.001},
                 {"select:0.2", "select 0.200", 0.002},       {"poll:0.4", "poll 0.400", 0.004}};
    for (const std::string ts : {"0", "0.5", "1"}) {
        w.sim({"timescale", ts});
        for (const Case& c : cases) {
            SCOPED_TRACE(ts + " " + c.arg);
            clearLog();
            Result r = preloaded({tool, c.arg});
            std::string call = std::string(c.arg).substr(0, std::string(c.arg).find(':'));
            // Each call still reports a completed wait.
            EXPECT_EQ(0, r.rc);
            EXPECT_EQ(call + " 0\n", r.out);
            double want = atof(strchr(c.arg, ':') + 1);
            char expect[160];
            if (ts == "1")
                snprintf(expect, sizeof expect, "wait %s s of growisofs left alone (timescale 1)", c.call);
            else
                snprintf(expect, sizeof expect, "wait %s s of growisofs shortened to %.3f s (timescale %s)", c.call,
                         ts == "0" ? c.least : want / 2, ts.c_str());
            EXPECT_EQ(std::vector<std::string>{expect}, waits());
        }
    }
}

TEST_F(FastWaitsTest, AnAbsoluteDeadlineIsShortenedByWhatIsLeftOfIt)
{
    std::string tool = waiterNamed("cdrdao");
    Result r = preloaded({tool, "clockabs:30"});
    EXPECT_EQ("clockabs 0\n", r.out);
    auto lines = waits();
    ASSERT_EQ(1u, lines.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(wait clock_nanosleep ([0-9.]+) s of cdrdao shortened to 0\.001 s .*)")))
        << lines[0];
    double left = std::stod(m[1]);
    EXPECT_GT(left, 25.0);
    EXPECT_LE(left, 30.0);
}

TEST_F(FastWaitsTest, WaitsForADescriptorAreNotTimers)
{
    std::string tool = waiterNamed("wodim");
    Result r = preloaded({tool, "selectpipe:0.05", "pollpipe:0.05"});
    // Nothing arrived on the pipe: both time out, as a wait for input does.
    EXPECT_EQ("selectpipe 0\npollpipe 0\n", r.out);
    EXPECT_TRUE(waits().empty());
}

TEST_F(FastWaitsTest, OtherProgramsAndToolsWithoutAWorldSleepAsTheyAsk)
{
    // A program that is not a burning tool, as the server itself is.
    Result r = preloaded({DZ_WAITER, "nanosleep:0.05", "usleep:0.05"});
    EXPECT_EQ("nanosleep 0\nusleep 0\n", r.out);
    std::string self = std::filesystem::path(DZ_WAITER).filename();
    EXPECT_EQ(std::vector<std::string>{"wait nanosleep 0.050 s of " + self + " left alone: not a burning tool"},
              waits());

    // The same tool without a simulated world: not ours to touch.
    clearLog();
    std::string tool = waiterNamed("wodim");
    Result bare = runPlain({tool, "nanosleep:0.05"}, {"DORizuverSimulation=", std::string("LD_PRELOAD=") + DZ_EMUL_LIB,
                                                      "DORizuverEmulLog=" + log()});
    EXPECT_EQ("nanosleep 0\n", bare.out);
    EXPECT_TRUE(waits().empty());
}

// The real wodim with a track under 300 sectors from a pipe: 20 s more grace
// ("microscopic small track"), every second of it at the world's pace but
// the last, which keeps a moment for a frontend that stops it there.
TEST_F(FastWaitsTest, RealWodimCountsDownAMicroscopicTrackAtTheWorldsPace)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = w.path("tiny");
    writeFile(dir + "/tiny.txt", "a few bytes");
    std::string image = w.path("tiny.iso");
    makeIso(dir, image);
    long n = (long)(std::filesystem::file_size(image) / 2048);
    ASSERT_LT(n, 300);
    w.sim({"insert", "1", "CD-R"});
    Result r = preloaded(
        {"sh", "-c", "exec wodim -v dev=/dev/sr1 speed=16 -tao -data tsize=" + std::to_string(n) + "s - < " + image});
    ASSERT_EQ(0, r.rc) << r.out;
    auto lines = serverLines(r.out);
    EXPECT_TRUE(hasLine(lines, "WARNING: found a microscopic small track size")) << r.out;
    // The server's reader sees each step of the countdown as the first line
    // with the number it counts down to, the last ending in the start.
    std::string first = "Last chance to quit, starting real write in ";
    std::vector<int> steps;
    std::string last;
    for (const std::string& l : lines)
        if (l.rfind(first, 0) == 0) {
            steps.push_back(atoi(l.c_str() + first.size()));
            last = l;
        }
    ASSERT_FALSE(steps.empty()) << r.out;
    int grace = steps.front();
    ASSERT_GE(grace, 20) << r.out;
    std::vector<int> want;
    for (int i = grace; i >= 0; --i)
        want.push_back(i);
    EXPECT_EQ(want, steps);
    EXPECT_EQ(first + "   0 seconds. Operation starts.", last);
    EXPECT_EQ("tray closed medium CD-R closed capacity 359849 sessions 1 [1:0+300]\n", w.sim({"status", "1"}));

    std::vector<std::string> countdown;
    for (const std::string& l : waits())
        if (l.rfind("wait sleep 1.000 s of wodim ", 0) == 0)
            countdown.push_back(l);
    ASSERT_EQ((size_t)grace, countdown.size());
    for (int i = 0; i + 1 < grace; ++i)
        EXPECT_EQ("wait sleep 1.000 s of wodim shortened to 0.001 s (timescale 0)", countdown[i]);
    EXPECT_EQ("wait sleep 1.000 s of wodim shortened to 0.300 s (timescale 0), last second of the countdown",
              countdown.back());
}

// The drive's own time (a WRITE as long as its speed says, at time scale
// above 0) is the world's already: it is not taken for a wait of the tool.
TEST_F(FastWaitsTest, TheDrivesOwnWriteTimeIsNotShortenedAgain)
{
    if (std::string why = wodimCannotLockItsFifo(); !why.empty())
        GTEST_SKIP() << why;
    std::string dir = w.path("data");
    writeFile(dir + "/data.bin", std::string(600000, 'd'));
    std::string image = w.path("data.iso");
    makeIso(dir, image);
    w.sim({"insert", "1", "CD-R"});
    w.sim({"timescale", "0.01"});
    Result r = preloaded({"wodim", "dev=/dev/sr1", "speed=16", "gracetime=2", "-dao", image});
    ASSERT_EQ(0, r.rc) << r.out;
    auto lines = waits();
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        // wodim waits with sleep and usleep; the drive's WRITE sleeps with
        // nanosleep and is never in the trace.
        EXPECT_TRUE(l.rfind("wait sleep ", 0) == 0 || l.rfind("wait usleep ", 0) == 0) << l;
        EXPECT_NE(std::string::npos, l.find("(timescale 0.01)")) << l;
    }
}

}  // namespace
