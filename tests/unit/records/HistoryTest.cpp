// The recent jobs the status page shows, and their reading back from the
// sessions file at start.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "records/History.h"

namespace {

// Both ends are included. On an empty history that starts at 1, job i gets number i, so number and
// result text can be checked against each other.
void addJobs(History& h, int from, int to)
{
    for (int i = from; i <= to; ++i)
        h.add("20040312", "09:40:18", "u@h", 1024 * i, String("OK job ").append(i));
}

TEST(History, KeepsTheLastHundredNewestFirst)
{
    History h;
    addJobs(h, 1, 12);
    auto five = h.newest(5);
    ASSERT_EQ(five.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(five[i].number, 12 - i);
    // Asking for more than there is returns what there is, without filling up.
    EXPECT_EQ(h.newest(50).size(), 12u);

    // Brings the count to 101, one over the limit of 100: job 1 drops out, and job 2 becomes the
    // oldest. Numbers are not reassigned.
    addJobs(h, 13, 101);
    auto all = h.newest(1000);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().number, 101);
    EXPECT_EQ(all.front().result, "OK job 101");
    EXPECT_EQ(all.back().number, 2);
    EXPECT_EQ(h.newest(0).size(), 0u);
    EXPECT_EQ(h.newest(-3).size(), 0u);
}

// A result counts when it contains "OK", so "not OK" counts here although it triggers an error
// mail. Each job is rounded down by itself: 2 + 1 = 3 MB, where rounding the sum of 5047 KB would
// give 4.
TEST(History, OnlyJobsWithOkCountAndMegabytesRoundDown)
{
    History h;
    h.add("d", "t", "u", 3000, "OK");
    h.add("d", "t", "u", 700000, "Invalid medium!");
    h.add("d", "t", "u", 2047, "not OK");
    EXPECT_EQ(h.totals().sessionsSinceStart, 2);
    EXPECT_EQ(h.totals().mbSinceStart, 3);  // 3000/1024 + 2047/1024
    EXPECT_EQ(h.size(), 3);
}

TEST(History, SizeText)
{
    EXPECT_EQ(History::sizeText(800), "800 KB");
    EXPECT_EQ(History::sizeText(1024), "1024 KB");
    // The switch to MB comes only above 1024 KB, and the division drops the rest: 3000 / 1024
    // gives 2.
    EXPECT_EQ(History::sizeText(1025), "1 MB");
    EXPECT_EQ(History::sizeText(3000), "2 MB");
}

TEST(History, LoadReadsTheSessionsFileIntoTheBeforeTotals)
{
    TempDir dir;
    writeFile(dir.file("sessions"),
              "20040312 09:40:18 alice                00:05:12 00:10:03 734003200 S OK\n"
              "20040313 10:00:00 bob                  00:00:10 00:01:00 0 A Invalid_medium!\n"
              "garbage line without numbers here x y z\n"
              "20040314 11:00:00 carol\tx\ty\t2097152\tSD\tOK_after_retry\r\n"
              "20040315 12:00:00 dave                 00:00:10 00:01:00 1048576 S OK");  // torn last line
    History h;
    h.load(dir.file("sessions").c_str());
    auto e = h.newest(10);
    // Five lines give four entries: the garbage line is skipped, while tabs, a CR before the line
    // end and a last line without one are accepted.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[3].date, "20040312");
    EXPECT_EQ(e[3].time, "09:40:18");
    EXPECT_EQ(e[3].user, "alice");
    EXPECT_EQ(e[3].kilobytes, 716800);
    EXPECT_EQ(e[3].result, "OK");
    // Underscores become blanks again, undoing what writing the sessions line did.
    EXPECT_EQ(e[2].result, "Invalid medium!");
    EXPECT_EQ(e[1].user, "carol");
    EXPECT_EQ(e[1].kilobytes, 2048);
    EXPECT_EQ(e[1].result, "OK after retry");
    EXPECT_EQ(e[0].user, "dave");
    HistoryTotals t = h.totals();
    // Bob's failed job is listed but not counted, which leaves alice, carol and dave with 700, 2
    // and 1 MB.
    EXPECT_EQ(t.sessionsBefore, 3);
    EXPECT_EQ(t.mbBefore, 700 + 2 + 1);
    EXPECT_EQ(t.sessionsSinceStart, 0);
    EXPECT_EQ(t.mbSinceStart, 0);

    // Jobs after the start count on from there; the numbers go on.
    h.add("20040316", "09:00:00", "eve@10.0.0.1", 2048, "OK");
    EXPECT_EQ(h.totals().sessionsSinceStart, 1);
    // The four loaded entries took the numbers 1 to 4; the skipped line used none.
    EXPECT_EQ(h.newest(1)[0].number, 5);
}

TEST(History, AMissingFileIsNoError)
{
    History h;
    // Loading from a path that does not exist must leave the history empty and throw nothing, as
    // on a first start.
    h.load("/nonexistent/sessions");
    EXPECT_EQ(h.size(), 0);
    EXPECT_EQ(h.totals().sessionsBefore, 0);
}

}  // namespace
