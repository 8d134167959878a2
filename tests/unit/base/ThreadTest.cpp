#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/Exception.h"
#include "base/Thread.h"

namespace {

// Zero means not yet; the ids are kept outside the object because it is gone by the time the test
// reads them.
std::atomic<int> destroyedIn{0};
std::atomic<int> ranIn{0};

struct Quick : Thread {
    ~Quick() override { destroyedIn = currentThreadId(); }
    void run() override { ranIn = currentThreadId(); }
};

TEST(Thread, DeletesItselfInItsOwnThreadAfterRun)
{
    ASSERT_EQ(Thread::start(std::make_unique<Quick>()), 0);
    // Nothing can be joined, so this polls for at most 200 x 10 ms, two seconds.
    for (int i = 0; i < 200 && destroyedIn == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(destroyedIn.load(), 0);
    // Deletion has to happen in the thread that ran the unit, and the next check rules out that
    // this was the test's own thread.
    EXPECT_EQ(destroyedIn.load(), ranIn.load());
    EXPECT_NE(destroyedIn.load(), currentThreadId());
}

// A unit that fails ends alone: its thread still cleans it up, and the
// process (this test) lives on, whether it was started afresh or kept.
std::atomic<int> failedUnitsGone{0};

struct Failing : Thread {
    ~Failing() override { ++failedUnitsGone; }
    void run() override { throw Exception("the unit failed"); }
};

TEST(Thread, AUnitThatThrowsEndsWithoutTheProcess)
{
    ASSERT_EQ(Thread::start(std::make_unique<Failing>()), 0);
    ASSERT_EQ(Thread::startReusing(std::make_unique<Failing>()), 0);
    for (int i = 0; i < 200 && failedUnitsGone < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(failedUnitsGone.load(), 2);
}

}  // namespace

namespace {

// Waits up to two seconds for a condition another thread makes true.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// Every thread that ran a unit of startReusing in this process.
std::mutex seenLock;
// Guarded by seenLock, as units add to it from their own threads.
std::set<int> seenThreads;

void noteThread()
{
    std::lock_guard<std::mutex> guard(seenLock);
    seenThreads.insert(currentThreadId());
}

bool seenBefore(int id, const std::set<int>& before) { return before.count(id) > 0; }

struct Recorded : Thread {
    // References to the test's own variables, which must outlive the unit because its destructor
    // still writes to one.
    std::atomic<int>& ranIn;
    std::atomic<int>& destroyed;
    Recorded(std::atomic<int>& r, std::atomic<int>& d) : ranIn(r), destroyed(d) {}
    ~Recorded() override { destroyed = currentThreadId(); }
    void run() override
    {
        ranIn = currentThreadId();
        noteThread();
    }
};

TEST(Thread, ReusingRunsLaterUnitsInTheKeptThreadAndDeletesEachBeforeTheNext)
{
    std::atomic<int> firstRan{0}, firstGone{0}, secondRan{0}, secondGone{0};
    ASSERT_EQ(Thread::startReusing(std::make_unique<Recorded>(firstRan, firstGone)), 0);
    // Deletion alone is not enough: the thread becomes idle only some time later, and a unit
    // started before that could get a new thread.
    ASSERT_TRUE(eventually([&] { return firstGone != 0 && Thread::idleKeptThreads() > 0; }));
    EXPECT_EQ(firstGone.load(), firstRan.load());
    EXPECT_NE(firstRan.load(), currentThreadId());

    // Copied before the second start, because the second unit adds its own id to the set and would
    // then always be found.
    std::set<int> before;
    {
        std::lock_guard<std::mutex> guard(seenLock);
        before = seenThreads;
    }
    ASSERT_EQ(Thread::startReusing(std::make_unique<Recorded>(secondRan, secondGone)), 0);
    ASSERT_TRUE(eventually([&] { return secondGone != 0; }));
    // Compares with all earlier threads, not just the first unit's, since any idle one may take
    // the work.
    EXPECT_TRUE(seenBefore(secondRan.load(), before)) << "an idle kept thread should have taken the second unit";
    EXPECT_EQ(secondGone.load(), secondRan.load());
}

// Units that can only finish together: handing one to a busy thread
// instead of a new one would leave them all waiting.
struct Meeting : Thread {
    std::atomic<int>& arrived;
    std::atomic<int>& met;
    int everyone;
    Meeting(std::atomic<int>& a, std::atomic<int>& m, int n) : arrived(a), met(m), everyone(n) {}
    void run() override
    {
        noteThread();
        ++arrived;
        // Gives up after about two seconds, so a unit stuck in a queue shows as a missing count
        // instead of a hang.
        if (eventually([this] { return arrived.load() >= everyone; }))
            ++met;
    }
};

TEST(Thread, ReusingNeverQueuesAUnitBehindABusyThreadAndKeepsOnlyAFewIdle)
{
    // More than the 16 idle threads allowed below, so some of them have to end.
    constexpr int units = 40;
    std::atomic<int> arrived{0}, met{0};
    for (int i = 0; i < units; ++i)
        ASSERT_EQ(Thread::startReusing(std::make_unique<Meeting>(arrived, met, units)), 0);
    ASSERT_TRUE(eventually([&] { return met.load() == units; })) << met.load() << " of " << units << " met";
    // Some of the 40 threads end instead of waiting for work.
    EXPECT_TRUE(eventually([] { return Thread::idleKeptThreads() > 0; }));
    // Gives the threads that have just finished time to go idle or end before the limit is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(Thread::idleKeptThreads(), 16);
}

}  // namespace
