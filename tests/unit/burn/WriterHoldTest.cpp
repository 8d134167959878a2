// A held writer frees itself: however the job ends, its slot is free again
// and the job has left the queues; a writer that is not the job's own is
// left as it is.
#include "EngineFixture.h"
#include "burn/Reservation.h"

using namespace burntest;

namespace {

class WriterHoldTest : public EngineFixture {};

TEST_F(WriterHoldTest, AJobThatFailsGivesItsWriterBack)
{
    const int job = 301;
    queues->join(job, "CD-R", 1, "");
    int taken = -1;
    try {
        WriterHold hold(context(), client, *queues, job);
        taken = hold.take(false);
        WriterStatus& slot = table.slot(taken);
        EXPECT_EQ(currentThreadId(), slot.owner.load());
        EXPECT_EQ(writerReserved, slot.state.load());
        slot.state = writerWriting;
        slot.pendingCommand.set("cancel");
        throw Exception("the write failed");
    } catch (const Exception& e) {
        EXPECT_EQ("the write failed", e.getMessage().str());
    }
    ASSERT_GE(taken, 0);
    expectReleased(taken, job);
    EXPECT_EQ("", table.slot(taken).pendingCommand.take().str());
}

TEST_F(WriterHoldTest, AReadingDriveIsHeldUnderTheNegatedThreadAndFreedOnReturn)
{
    const int job = -302;
    queues->join(job, "CD", 1);
    int taken = -1;
    {
        WriterHold hold(context(), client, *queues, job);
        taken = hold.take();
        EXPECT_EQ(taken, hold.writer());
        EXPECT_EQ(-currentThreadId(), table.slot(taken).owner.load());
    }
    expectReleased(taken, job);
}

TEST_F(WriterHoldTest, AWriterHeldByAnotherThreadIsLeftAlone)
{
    const int job = 303;
    // Every writer is busy with another thread's job: the hold gets no
    // writer of its own and must not free the other's.
    for (int i = 0; i < 3; ++i) {
        WriterStatus& slot = table.slot(i);
        slot.owner = currentThreadId() + 1;
        slot.state = writerWriting;
    }
    queues->join(job, "CD-R", 1, "");
    {
        WriterHold hold(context(), client, *queues, job);
        EXPECT_EQ("Internal error: Has no writer", failureOf([&] { hold.take(false); }));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(currentThreadId() + 1, table.slot(i).owner.load()) << i;
        EXPECT_EQ(writerWriting, table.slot(i).state.load()) << i;
    }
    EXPECT_EQ(Queue::notQueued, queues->getRank(job));
}

}  // namespace
