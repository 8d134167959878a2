// The slowing down of password guessing, on a clock of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/PasswordThrottle.h"
#include "base/PeerBudget.h"

namespace {

using Clock = PasswordThrottle::Clock;
using std::chrono::milliseconds;

long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

TEST(PasswordThrottle, EachFailureAfterTheFreeOnesMakesTheNextTryWaitLonger)
{
    const long expected[] = {0, 0, 0, 250, 500, 1000, 2000, 4000, 4000, 4000};
    PasswordThrottle t;
    const String a("10.0.0.1");
    Clock::time_point now = Clock::now();
    for (long wait : expected) {
        auto at = t.turn(a, now);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(msBetween(now, *at), wait);
        now = *at + milliseconds(1);  // the check takes a moment, then fails
        t.failed(a, now);
    }
    // Another address is not slowed at all.
    EXPECT_EQ(t.turn(String("10.0.0.2"), now), now);
    // A success resets the address.
    t.succeeded(a);
    EXPECT_EQ(t.turn(a, now), now);
}

TEST(PasswordThrottle, TriesOfSeveralConnectionsTakeTurnsAndTooFarOnesAreTurnedAway)
{
    PasswordThrottle t;
    const String a("10.0.0.1");
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 7; ++i)
        t.failed(a, now);  // the next tries wait 4 s each
    auto first = t.turn(a, now);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(msBetween(now, *first), 4000);
    // A second try at the same moment would wait 8 s: it is turned away.
    EXPECT_FALSE(t.turn(a, now).has_value());
    // Once the first one's turn is near, the next is given the following one.
    auto second = t.turn(a, *first);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(msBetween(*first, *second), 4000);
}

TEST(PasswordThrottle, TheStartOfTheWaitingIsToldOnceAndOldFailuresAreForgotten)
{
    PasswordThrottle t;
    const String a("10.0.0.1");
    Clock::time_point now = Clock::now();
    int told = 0;
    for (int i = 0; i < 10; ++i)
        told += t.failed(a, now) ? 1 : 0;
    EXPECT_EQ(told, 1);
    Clock::time_point later = now + std::chrono::seconds(PasswordThrottle::forgetSeconds + 1);
    EXPECT_EQ(t.turn(a, later), later);
    EXPECT_EQ(t.failed(a, later), false);  // counting starts again
}

TEST(PasswordThrottle, AFullTableDropsTheAddressThatFailedLongestAgo)
{
    PasswordThrottle t;
    Clock::time_point now = Clock::now();
    const String oldest("10.1.0.0");
    for (int i = 0; i < PasswordThrottle::freeFailures + 1; ++i)
        t.failed(oldest, now);
    for (size_t i = 1; i < PasswordThrottle::keptAddresses; ++i)
        t.failed(String(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str()),
                 now + milliseconds(1));
    EXPECT_GT(t.turn(oldest, now + milliseconds(2)).value(), now + milliseconds(2));
    t.failed(String("10.9.9.9"), now + milliseconds(3));
    EXPECT_EQ(t.turn(oldest, now + milliseconds(4)), now + milliseconds(4));
}

TEST(PeerBudget, OneAddressCannotTakeThePlacesOfAll)
{
    PeerBudget budget(2);
    const String a("10.0.0.1");
    BudgetSlot a1 = budget.claim(a, 3);
    BudgetSlot a2 = budget.claim(a, 3);
    EXPECT_TRUE(a1 && a2);
    EXPECT_FALSE(budget.claim(a, 3));  // the address's share is used up
    BudgetSlot b1 = budget.claim(String("10.0.0.2"), 3);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(budget.claim(String("10.0.0.3"), 3));  // all places are taken
    a1.reset();
    EXPECT_EQ(budget.countOf(a), 1);
    BudgetSlot moved = std::move(a2);
    EXPECT_FALSE(a2);
    EXPECT_EQ(budget.count(), 2);
    moved = BudgetSlot();
    EXPECT_EQ(budget.countOf(a), 0);
    EXPECT_TRUE(budget.claim(String("10.0.0.3"), 3));
}

TEST(OncePerSecond, OneLineASecondForEachAddress)
{
    OncePerSecond once;
    EXPECT_TRUE(once.due(String("10.0.0.1")));
    EXPECT_TRUE(once.due(String("10.0.0.2")));
    int again = 0;
    for (int i = 0; i < 100; ++i)
        again += once.due(String("10.0.0.1")) ? 1 : 0;
    EXPECT_LE(again, 1);  // 1 when the clock's second turned meanwhile
}

}  // namespace
