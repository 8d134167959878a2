/*
 * Checks how progress reports and writer queues become waiting times. Hand-made samples go through
 * stepMillisecondsLeft with a given time, so those cases do not depend on the real clock.
 * StepClock builds such samples from reports as they arrive; its test sleeps briefly, and its
 * calls build on one another, so their order matters. estimateStarts works in seconds on a table
 * of writers. In both calculations -1 means that the time is not known.
 */
#include <gtest/gtest.h>

#include <thread>

#include "burn/Estimate.h"

namespace {

// Amounts may be in any unit as long as done, total and following share it, since only their ratio
// to the pace counts. following is what the drive still writes after the data.
StepSample step(int state, long long firstMs, double firstDone, long long lastMs, double lastDone, double total,
                double following = 0)
{
    StepSample s;
    s.state = state;
    s.firstMs = firstMs;
    s.firstDone = firstDone;
    s.lastMs = lastMs;
    s.lastDone = lastDone;
    s.total = total;
    s.following = following;
    return s;
}

}  // namespace

TEST(Estimate, StepLeftIsTheRestAtThePaceSoFar)
{
    // The pace is 10 in 2000 ms, so 30 take 6000 ms from the latest report on; 1000 ms later 5000
    // are left. A following amount of 20 adds 4000 ms. At 20000 the data's share would be 6000 -
    // 17000, which is cut to 0, and the 4000 remain.
    struct Case {
        const char* what;
        StepSample sample;
        int state;
        long long now;
        long long left;
    } cases[] = {
        // 10 MB in 2 s: 5 MB/s; 30 MB to go.
        {"at the latest report", step(4, 1000, 0, 3000, 10, 40), 4, 3000, 6000},
        {"silent since: nearer the end", step(4, 1000, 0, 3000, 10, 40), 4, 4000, 5000},
        {"the lead-out after the data", step(4, 1000, 0, 3000, 10, 40, 20), 4, 3000, 10000},
        {"a stall eats the step, not the lead-out", step(4, 1000, 0, 3000, 10, 40, 20), 4, 20000, 4000},
        {"the pace from the first report, not from zero", step(4, 1000, 20, 3000, 30, 40), 4, 3000, 2000},
        {"one report: no pace yet", step(4, 1000, 5, 1000, 5, 40), 4, 2000, -1},
        {"no progress between the reports", step(4, 1000, 5, 3000, 5, 40), 4, 4000, -1},
        {"a sample of another state", step(4, 1000, 0, 3000, 10, 40), 6, 3000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stepMillisecondsLeft(&c.sample, c.state, c.now), c.left) << c.what;
    EXPECT_EQ(stepMillisecondsLeft(nullptr, 4, 0), -1);

    // A fixation reports no progress. Its time comes from expectedMs, counted from the start: 1000
    // + 8000 - 3000 = 6000, and at 12000 the -3000 becomes 0.
    StepSample fixation;
    fixation.state = 5;
    fixation.firstMs = fixation.lastMs = 1000;
    fixation.expectedMs = 8000;
    EXPECT_EQ(stepMillisecondsLeft(&fixation, 5, 3000), 6000);
    EXPECT_EQ(stepMillisecondsLeft(&fixation, 5, 12000), 0) << "overdue: nothing left, not less";
}

TEST(Estimate, ClockStartsANewStepWhenTheReportsDoNotContinue)
{
    StepClock clock;
    clock.progress(4, 0, 40, 20);
    long long first = clock.sample()->firstMs;
    // Puts measurable time between the reports; within the same millisecond there would be no
    // pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.progress(4, 10, 40, 20);
    auto s = clock.sample();
    EXPECT_EQ(s->firstMs, first);
    EXPECT_EQ(s->firstDone, 0);
    EXPECT_EQ(s->lastDone, 10);
    EXPECT_GT(s->lastMs, s->firstMs);

    // The last report of a step comes right after the one before it: it
    // does not count for the pace.
    clock.progress(4, 40, 40, 20);
    // The same sample, not an equal one: the report of 40 out of 40 left the clock's state
    // untouched.
    EXPECT_EQ(clock.sample(), s);

    // The next copy on the same writer starts again from zero.
    clock.progress(4, 0, 40, 20);
    EXPECT_EQ(clock.sample()->lastDone, 0);
    EXPECT_EQ(clock.sample()->firstDone, 0);
    EXPECT_GE(clock.sample()->firstMs, s->lastMs);
    // Another state, another total: new steps too.
    clock.progress(6, 3, 100);
    // A step is measured from its first report, here 3; counting from zero would make the pace too
    // high.
    EXPECT_EQ(clock.sample()->firstDone, 3);
    clock.progress(6, 5, 50);
    EXPECT_EQ(clock.sample()->firstDone, 5);

    // The fixation lasts the lead-out at the pace of the write.
    clock.progress(4, 0, 40, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.progress(4, 10, 40, 20);
    auto write = clock.sample();
    // Computed from the measured times because a sleep may last longer than asked. With exactly 50
    // ms it is 10 / 50 = 0.2 per ms, and the lead-out of 20 takes 100 ms.
    double pace = (write->lastDone - write->firstDone) / static_cast<double>(write->lastMs - write->firstMs);
    clock.follow(5);
    auto fix = clock.sample();
    EXPECT_EQ(fix->state, 5);
    EXPECT_NEAR(static_cast<double>(fix->expectedMs), 20 / pace, 1.0);

    // Without a pace there is nothing to follow with.
    clock.progress(4, 0, 40, 20);
    clock.follow(5);
    // One report gives no pace, so follow leaves no sample at all, and stepMillisecondsLeft
    // answers a null sample with -1.
    EXPECT_EQ(clock.sample(), nullptr);
}

TEST(Estimate, WaitingJobsStartWhenTheirWritersAreFree)
{
    // The queue of a busy writer begins with its running job, which is not among the waiting ones;
    // that of a free writer begins with the next job to start.
    auto writer = [](bool busy, long left, long each, std::vector<int> queue) {
        WriterTimes t;
        t.busy = busy;
        t.secondsLeft = left;
        t.jobSeconds = each;
        t.queue = std::move(queue);
        return t;
    };
    struct Expect {
        int id;
        int rank;
        long startsIn;
    };
    // In the overtaking row writer 1 is free after 10 s and runs job 6 for 20, so job 5 starts
    // there at 30 and not at 300 on writer 0. With two queues, job 3 goes to writer 1 at 30 and
    // job 4 follows at 30 + 50 = 80.
    struct Case {
        const char* what;
        std::vector<WriterTimes> writers;
        std::vector<Expect> jobs;
    } cases[] = {
        {"one writer: one running job after the other",
         {writer(true, 40, 100, {1, 2, 3, 4})},
         {{2, 1, 40}, {3, 2, 140}, {4, 3, 240}}},
        {"a free writer takes its head now", {writer(false, -1, -1, {7, 8})}, {{7, 0, 0}, {8, 1, -1}}},
        {"a job in two queues goes to the writer free first",
         {writer(true, 90, 100, {1, 3}), writer(true, 30, 50, {2, 3, 4})},
         {{3, 1, 30}, {4, 2, 80}}},
        {"the next in a faster line overtakes a slower head",
         {writer(true, 300, 400, {1, 5}), writer(true, 10, 20, {2, 6, 5})},
         {{5, 1, 30}, {6, 1, 10}}},
        {"nothing known of the running job: nothing of its line",
         {writer(true, -1, -1, {1, 2, 3})},
         {{2, 1, -1}, {3, 2, -1}}},
        {"only the first after a job of unknown length", {writer(true, 20, -1, {1, 2, 3})}, {{2, 1, 20}, {3, 2, -1}}},
        {"an empty table", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<WaitingJob> jobs = estimateStarts(c.writers);
        // Must stop the test on a mismatch, since the loop indexes both lists.
        ASSERT_EQ(jobs.size(), c.jobs.size()) << c.what;
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].id, c.jobs[i].id) << c.what << " #" << i;
            EXPECT_EQ(jobs[i].rank, c.jobs[i].rank) << c.what << " #" << i;
            EXPECT_EQ(jobs[i].startsIn, c.jobs[i].startsIn) << c.what << " id " << jobs[i].id;
        }
    }
    std::vector<WaitingJob> both = estimateStarts({writer(true, 5, 5, {1, 9}), writer(true, 5, 5, {2, 9})});
    ASSERT_EQ(both.size(), 1u);
    // A job waiting in two queues is listed once, with the indexes of both writers.
    EXPECT_EQ(both[0].writers, (std::vector<int>{0, 1}));
}
