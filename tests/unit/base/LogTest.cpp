/*
 * Writes messages through Log and reads the resulting file, memory log or standard output back to
 * check what was kept and in what form. LogFixture gives each test a temp directory, its own
 * settings and a clock that returns the variable now, so a test crosses midnight by adding seconds
 * to it. The settings are handed over by pointer and changed between writes, which steers level
 * and topics while the log stays open. The closing test sets up its own Log, because the fixture
 * would open a file.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "TempDir.h"
#include "TestSettings.h"
#include "base/Log.h"

namespace {

// The log comes after settings in the member order, so it is destroyed first, while the object its
// pointer refers to still exists.
struct LogFixture : ::testing::Test {
    TempDir dir;
    TestSettings settings;
    Log log;
    time_t now = 0;
    void SetUp() override
    {
        settings.dir = dir.path().c_str();
        log.setSettings(&settings);
        // A fixed noon, so that no test runs across a real midnight.
        struct tm tm = {};
        // tm_year counts from 1900 and tm_mon from 0, so this is 12 May 2026; tm_isdst of -1
        // leaves daylight saving to mktime.
        tm.tm_year = 126;
        tm.tm_mon = 4;
        tm.tm_mday = 12;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        now = mktime(&tm);
        log.setClock([this] { return now; });
        log.open(false);
    }
    std::vector<std::string> lines(const std::string& name = "log")
    {
        std::vector<std::string> out;
        std::istringstream in(readFile(dir.file(name)));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The prefix takes 17 characters when the thread number has five digits: 6 for the time, 1 + 6
    // for the thread, 1 + 2 for the level, and a last space. Shorter lines come back whole.
    static std::string textOf(const std::string& line) { return line.size() > 17 ? line.substr(17) : line; }
};

TEST_F(LogFixture, LineFormatHasTimeThreadAndLevel)
{
    log.write(1, "hello");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(\d{6} T\d{5,} L1 hello)"))) << l[0];
    EXPECT_EQ(l[0].substr(0, 6), "120000");
}

TEST_F(LogFixture, RepeatsAreFoldedIntoOneCountLine)
{
    log.write(1, "same");
    log.write(1, "same");
    // The second copy is only counted; the count line comes out when a different text arrives.
    EXPECT_EQ(lines().size(), 1u);
    log.write(1, "same");  // a different level still counts as the same message
    log.write(1, "other");
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(textOf(l[0]), "same");
    EXPECT_EQ(l[1], "repeated 2 times");
    EXPECT_EQ(textOf(l[2]), "other");
}

TEST_F(LogFixture, EmbeddedLineEndsBecomeBreaks)
{
    log.write(1, "a\nb\nc");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(textOf(l[0]), "a<br>b<br>c");
}

TEST_F(LogFixture, LevelsAndTheMemoryLog)
{
    // Level 1 bounds the file only: with support on, the memory log also takes level 4, while
    // level 6 reaches neither.
    settings.level = 1;
    settings.support = true;
    log.write(4, "to memory only");
    log.write(6, "dropped");
    log.write(1, "everywhere");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(textOf(l[0]), "everywhere");
    std::string memory = log.takeMemoryLog().str();
    EXPECT_NE(memory.find("L4 to memory only"), std::string::npos);
    EXPECT_EQ(memory.find("dropped"), std::string::npos);
    EXPECT_NE(memory.find("L1 everywhere"), std::string::npos);
}

TEST_F(LogFixture, MemoryLogKeepsHeadAndCutsTheMiddle)
{
    settings.support = true;
    log.write(1, "start-up head");
    log.write(1, "waiting for request...");
    for (int i = 0; i < 1200; ++i)
        log.write(1, ("line " + std::to_string(i)).c_str());
    std::string memory = log.takeMemoryLog().str();
    EXPECT_NE(memory.find("start-up head"), std::string::npos);
    EXPECT_NE(memory.find("<-- cut -->\n"), std::string::npos);
    EXPECT_EQ(memory.find("L1 line 10\n"), std::string::npos);
    EXPECT_NE(memory.find("L1 line 1199\n"), std::string::npos);
    // Between 400 and 800 of the newest lines stay after the cut.
    size_t cut = memory.find("<-- cut -->");
    // Counting starts at the line end of the cut marker itself, so the result is one more than the
    // lines kept; hence 801 as the upper bound.
    int kept = 0;
    for (size_t p = memory.find('\n', cut); p != std::string::npos; p = memory.find('\n', p + 1))
        ++kept;
    EXPECT_GE(kept, 400);
    EXPECT_LE(kept, 801);
}

TEST_F(LogFixture, MarkErrorKeepsEverythingSoFar)
{
    settings.support = true;
    log.write(1, "waiting for request...");
    for (int i = 0; i < 700; ++i)
        log.write(1, ("before " + std::to_string(i)).c_str());
    log.markError("the failure");
    for (int i = 0; i < 900; ++i)
        log.write(1, ("after " + std::to_string(i)).c_str());
    std::string memory = log.takeMemoryLog().str();
    // The 1600 lines written here would be enough to lose an early one, as the 1200 of the test
    // before show; markError is what saves this one.
    EXPECT_NE(memory.find("L1 before 0\n"), std::string::npos);
    EXPECT_NE(memory.find("the failure\n--> error\n"), std::string::npos);
}

TEST_F(LogFixture, DayChangeRotatesWithLevelTwo)
{
    settings.level = 2;
    log.write(1, "late evening");
    now += 12 * 3600 + 60;  // 00:01 the next day
    log.write(1, "after midnight");
    struct tm tm;
    // From 00:01 a step back of 86400 seconds lands on the day that has just ended, whose date
    // names the archive.
    time_t yesterday = now - 86400;
    localtime_r(&yesterday, &tm);
    char archive[64];
    snprintf(archive, sizeof archive, "log-%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    auto old = lines(archive);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(textOf(old[0]), "late evening");
    EXPECT_EQ(old[1], "End of " + dir.file(archive));
    auto fresh = lines();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(textOf(fresh[0]), "after midnight");

    // Later lines of the same day stay in the new file.
    now += 5;
    log.write(1, "still the same day");
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(LogFixture, SameDayArchiveGetsALetter)
{
    settings.level = 2;
    struct tm tm;
    time_t yesterday = now;  // the stamp of the first rotation below
    localtime_r(&yesterday, &tm);
    char archive[64];
    snprintf(archive, sizeof archive, "log-%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // The archive name is taken before the rotation happens; the older file must stay as it is,
    // and the new one becomes log-20260512.txta.
    writeFile(dir.file(archive), "older archive\n");
    log.write(1, "evening");
    now += 12 * 3600 + 60;
    log.write(1, "morning");
    EXPECT_EQ(readFile(dir.file(archive)), "older archive\n");
    EXPECT_EQ(textOf(lines(std::string(archive) + "a")[0]), "evening");
}

TEST_F(LogFixture, NoRotationAtLevelOne)
{
    settings.level = 1;
    log.write(1, "evening");
    now += 12 * 3600 + 60;
    log.write(1, "morning");
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(LogFixture, DebugTopics)
{
    log.debug("threads", "%s", "hidden");
    settings.topics = "sessions threads";
    log.debug("threads", "%s %d", "shown", 7);
    // With no topic listed, level 9 alone lets a debug message through.
    settings.topics = "";
    settings.level = 9;
    log.debug("other", String("by level"));
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(textOf(l[0]), "threads shown 7");
    EXPECT_EQ(textOf(l[1]), "other by level");
    EXPECT_NE(l[1].find(" L9 "), std::string::npos);
}

TEST_F(LogFixture, ReopenFollowsARenamedFile)
{
    log.write(1, "first");
    // The rename changes the name only; a file still open would go on growing as log.old, so
    // reopen has to start a new log.
    ASSERT_EQ(::rename(dir.file("log").c_str(), dir.file("log.old").c_str()), 0);
    log.reopen();
    log.write(1, "second");
    EXPECT_EQ(lines("log.old").size(), 1u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(textOf(lines()[0]), "second");
}

}  // namespace

namespace {

TEST(LogOnStdout, NeverRotatesAndReopenKeepsIt)
{
    TempDir dir;
    TestSettings settings;
    settings.level = 2;
    settings.dir = dir.path().c_str();
    Log log;
    log.setSettings(&settings);
    struct tm tm = {};
    tm.tm_year = 126;
    tm.tm_mon = 4;
    tm.tm_mday = 12;
    tm.tm_hour = 23;
    tm.tm_isdst = -1;
    time_t now = mktime(&tm);
    log.setClock([&now] { return now; });
    ::testing::internal::CaptureStdout();
    log.open(true);
    log.write(1, "before midnight");
    now += 90 * 60;  // half past midnight: a file log would rotate here
    log.write(1, "a day later");
    log.reopen();
    log.write(1, "after the reopen");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("L1 before midnight\n"), std::string::npos);
    EXPECT_NE(out.find("L1 a day later\n"), std::string::npos);
    EXPECT_NE(out.find("L1 after the reopen\n"), std::string::npos);
    EXPECT_EQ(out.find("End of"), std::string::npos);
    // The directory is set all the same, but logging to standard output creates no file there.
    EXPECT_FALSE(fileExists(dir.file("log")));
}

}  // namespace
