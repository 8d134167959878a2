// The writer queues: who is suitable, who is served first, and what a job
// leaves behind when it joins, acquires and ends.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "base/Exception.h"
#include "scheduling/WriterQueues.h"
#include "ExceptionText.h"

namespace {

WriterRecord writer(int cdr, int cdrw, int dvdPlusRw)
{
    WriterRecord w;
    w.maxSpeeds[CD] = 40;
    w.maxSpeeds[CD_R] = cdr;
    w.maxSpeeds[CD_RW] = cdrw;
    w.maxSpeeds[DVD_PLUS_RW] = dvdPlusRw;
    return w;
}

}  // namespace

TEST(SuitableWriters, ByMediumAndSpeed)
{
    WriterRecord table[] = {writer(16, 4, 0), writer(48, 24, 4), writer(0, 0, 0)};
    struct Case {
        const char* medium;
        int speed;
        std::vector<int> expected;
    } cases[] = {
        {"CD-R", 16, {0, 1}}, {"CD-R", 17, {1}},  {"", 0, {0, 1}},  // empty medium is CD-R, speed 0 is 1
        {"CD-RW", 0, {0, 1}}, {"DVD+RW", 4, {1}}, {"DVD+RW", 8, {}},
        {"CD", 0, {0, 1, 2}},  // reading speed: every drive here can read
        {"cd-r", 1, {}},       // medium names are exact
        {"Blu-ray", 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suitableWriters(table, 3, c.medium, c.speed), c.expected) << c.medium << " at " << c.speed;
}

TEST(SuitableWriters, ANamedWriterByNumberOrNameServesAlone)
{
    WriterRecord table[] = {writer(0, 0, 0), writer(48, 24, 0), writer(48, 24, 0)};
    table[2].displayName = "SIMUL W2 1.00";
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"1", 0}, {"3", 2},   {"SIMUL W2 1.00", 2},  {"4", -1},  {"0", -1},
        {"", -1}, {"3x", -1}, {"simul w2 1.00", -1}, {"-1", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namedWriter(table, 3, c.name), c.expected) << c.name;
    WriterQueues queues(table, 3);
    EXPECT_EQ(queues.countSuitable("CD-R", 0, "3"), 1);
    EXPECT_EQ(queues.countSuitable("CD-R", 0, "9"), 2);  // names none: every suitable writer
    EXPECT_EQ(queues.countSuitable("CD-R", 0, "1"), 0);  // the reader cannot write
    queues.join(5, "CD-R", 0, "3");
    EXPECT_EQ(queues.snapshot(1), std::vector<int>());
    EXPECT_EQ(queues.snapshot(2), std::vector<int>({5}));
    EXPECT_THROW(queues.join(6, "CD-R", 0, "1"), Exception);
}

TEST(WriterQueues, ThreeJobsOnTwoWriters)
{
    WriterRecord table[] = {writer(48, 24, 0), writer(48, 24, 0)};
    WriterQueues queues(table, 2);
    queues.join(100, "CD-R", 0);
    EXPECT_EQ(queues.acquire(100), 0);
    queues.join(200, "CD-R", 0);
    EXPECT_EQ(queues.getRank(200), 0);  // heads queue 1
    EXPECT_EQ(queues.acquire(200), 1);
    queues.join(300, "CD-R", 0);
    EXPECT_EQ(queues.getRank(300), 1);
    EXPECT_EQ(queues.acquire(300), -1);
    // The second writer frees first: the third job gets it and leaves queue 0.
    queues.remove(200);
    EXPECT_EQ(queues.getRank(300), 0);
    EXPECT_EQ(queues.acquire(300), 1);
    EXPECT_EQ(queues.snapshot(0), std::vector<int>({100}));
    EXPECT_EQ(queues.snapshot(1), std::vector<int>({300}));
}

TEST(WriterQueues, AcquireTakesLowestIndexAndLeavesOtherQueues)
{
    WriterRecord table[] = {writer(48, 0, 0), writer(48, 0, 0), writer(48, 0, 0)};
    WriterQueues queues(table, 3);
    queues.join(7, "CD-R", 8);
    // It heads all three; it keeps the first and frees the two others.
    EXPECT_EQ(queues.acquire(7), 0);
    EXPECT_EQ(queues.snapshot(1), std::vector<int>());
    EXPECT_EQ(queues.snapshot(2), std::vector<int>());
    queues.remove(7);
    EXPECT_EQ(queues.getRank(7), Queue::notQueued);
}

// A waiting job sleeps until the queues change: every join, acquire and
// remove wakes it (and makes a watch's descriptor readable, for the thread
// that also waits for its client); a look that changes nothing does not.
TEST(WriterQueues, EveryChangeWakesTheWaiters)
{
    WriterRecord table[] = {writer(48, 0, 0), writer(48, 0, 0)};
    WriterQueues queues(table, 2);
    Queue::Watch watch(queues);
    auto readable = [&] {
        struct pollfd p = {watch.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    unsigned long seen = queues.changes();
    EXPECT_FALSE(queues.waitForChange(seen, 0));
    const struct {
        const char* what;
        std::function<void()> step;
        bool changes;
    } steps[] = {
        {"join", [&] { queues.join(7, "CD-R", 8); }, true},
        {"a second job joins", [&] { queues.join(8, "CD-R", 8); }, true},
        {"getRank", [&] { queues.getRank(8); }, false},
        {"acquire by a job that heads nothing", [&] { EXPECT_EQ(queues.acquire(9), -1); }, false},
        {"acquire", [&] { EXPECT_EQ(queues.acquire(7), 0); }, true},
        {"remove", [&] { queues.remove(7); }, true},
        {"holdWriter", [&] { queues.holdWriter(1, 5); }, true},
    };
    for (const auto& s : steps) {
        s.step();
        EXPECT_EQ(queues.waitForChange(seen, 0), s.changes) << s.what;
        EXPECT_EQ(readable(), s.changes) << s.what;
        watch.clear();
        seen = queues.changes();
    }
}

TEST(WriterQueues, NoSuitableWriterAddsNothing)
{
    WriterRecord table[] = {writer(48, 24, 0)};
    WriterQueues queues(table, 1);
    struct Case {
        const char* medium;
        int speed;
        const char* message;
    } cases[] = {
        {"CD-R", 48 + 4, "No 52x CD-R writer available!"},
        {"DVD+RW", 4, "No 4x DVD+RW writer available!"},
        {"", 0, nullptr},
        {"DVD", 0, "No 0x DVD writer available!"},
    };
    for (const Case& c : cases) {
        if (c.message == nullptr) {
            EXPECT_NO_THROW(queues.join(1, c.medium, c.speed));
            queues.remove(1);
            continue;
        }
        EXPECT_EQ(messageOf([&] { queues.join(1, c.medium, c.speed); }), c.message);
        EXPECT_EQ(queues.getRank(1), Queue::notQueued);
    }
}

TEST(WriterQueues, AbsentIdsAndFullQueues)
{
    WriterRecord table[] = {writer(48, 0, 0), writer(24, 0, 0)};
    WriterQueues queues(table, 2);
    EXPECT_EQ(queues.getRank(5), Queue::notQueued);
    EXPECT_NO_THROW(queues.remove(5));
    EXPECT_EQ(queues.acquire(5), -1);

    // Fill the second writer's queue only: a job that suits both must not be
    // left standing in the first one when the second refuses it.
    for (int id = 0; id < Queue::capacity; ++id)
        queues.join(id, "CD-R", 48);  // suits writer 0 only
    EXPECT_EQ(messageOf([&] { queues.join(5000, "CD-R", 1); }), "too many users at the same time");
    EXPECT_EQ(queues.getRank(5000), Queue::notQueued);
    EXPECT_EQ(queues.snapshot(1).size(), 0u);
}

TEST(WriterQueues, ConcurrentJobsEndWithEmptyQueues)
{
    WriterRecord table[] = {writer(48, 0, 0), writer(48, 0, 0), writer(16, 0, 0)};
    WriterQueues queues(table, 3);
    std::atomic<int> busy[3] = {0, 0, 0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> jobs;
    for (int j = 1; j <= 20; ++j) {
        jobs.emplace_back([&, j] {
            int id = j * 100;
            queues.join(id, "CD-R", j % 2 ? 0 : 24);
            int w;
            while ((w = queues.acquire(id)) < 0)
                std::this_thread::yield();
            if (busy[w]++ != 0)
                overlap = true;
            std::this_thread::yield();
            busy[w]--;
            queues.remove(id);
        });
    }
    for (auto& t : jobs)
        t.join();
    EXPECT_FALSE(overlap) << "two jobs held one writer";
    for (int w = 0; w < 3; ++w)
        EXPECT_TRUE(queues.snapshot(w).empty());
}
