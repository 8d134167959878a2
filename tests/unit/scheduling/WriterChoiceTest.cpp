// Which of several free writers a job takes: one already holding a disc it
// can write before an empty one, the lowest index among equals.

#include <gtest/gtest.h>

#include "scheduling/WriterChoice.h"
#include "scheduling/WriterQueues.h"

namespace {

// Sets the index alone; the other fields keep their defaults, which the cases below take as no
// disc.
DiscInWriter empty(int writer)
{
    DiscInWriter d;
    d.writer = writer;
    return d;
}

// blank and appendable are separate flags: a disc with neither set stands for one that can take no
// more data.
DiscInWriter holding(int writer, const char* kind, bool blank, bool appendable = false)
{
    DiscInWriter d;
    d.writer = writer;
    d.present = true;
    d.kind = kind;
    d.blank = blank;
    d.appendable = appendable;
    return d;
}

struct ChoiceCase {
    const char* what;
    // Some cases list the writers out of index order, so that taking the first element does not
    // pass for taking the lowest index.
    std::vector<DiscInWriter> free;
    const char* medium;
    bool multisession;
    // A writer index, not a position in free: the case with only empty(4) expects 4.
    int expected;
};

}  // namespace

TEST(WriterChoice, LoadedWriterBeforeEmptyLowestAmongEquals)
{
    const ChoiceCase cases[] = {
        {"all empty: the lowest", {empty(1), empty(2), empty(0)}, "CD-R", false, 0},
        {"a blank CD-R above an empty writer", {empty(0), holding(2, "CD-R", true)}, "CD-R", false, 2},
        {"two blanks: the lower", {empty(0), holding(3, "CD-R", true), holding(2, "CD-R", true)}, "CD-R", false, 2},
        {"a blank of another kind counts as empty", {empty(0), holding(1, "CD-RW", true)}, "CD-R", false, 0},
        {"no medium named: any blank kind", {empty(0), holding(1, "CD-RW", true)}, "", false, 1},
        {"a written disc counts as empty", {empty(0), holding(1, "CD-R", false)}, "CD-R", false, 0},
        {"appendable serves a multisession job", {empty(0), holding(1, "CD-R", false, true)}, "CD-R", true, 1},
        {"appendable does not serve a single-session job",
         {empty(0), holding(1, "CD-R", false, true)},
         "CD-R",
         false,
         0},
        {"appendable of another kind", {empty(0), holding(1, "CD-RW", false, true)}, "CD-R", true, 0},
        {"a closed disc does not serve a multisession job",
         {empty(0), holding(1, "CD-R", false, false)},
         "CD-R",
         true,
         0},
        {"blank and appendable are equals",
         {holding(2, "CD-R", false, true), holding(1, "CD-R", true)},
         "CD-R",
         true,
         1},
        {"a present disc of unknown kind", {empty(0), holding(1, "", true)}, "", false, 0},
        {"one writer", {empty(4)}, "CD-R", false, 4},
    };
    for (const ChoiceCase& c : cases)
        EXPECT_EQ(preferredWriter(c.free, c.medium, c.multisession), c.expected) << c.what;
}

TEST(WriterChoice, EachFreeWriterGetsOneCopyBeforeAnyGetsASecond)
{
    // The expected list is free without used, or the whole of free when nothing would remain: {0,
    // 1, 2} without {0, 2} gives {1}, while {0, 1} without {0, 1, 2} is empty and so gives {0, 1}
    // again.
    const struct {
        const char* what;
        std::vector<int> free, used, expected;
    } cases[] = {
        {"a new job: every free writer", {0, 1, 2}, {}, {0, 1, 2}},
        {"the writers it wrote on come last", {0, 1, 2}, {0, 2}, {1}},
        {"a used writer busy again does not matter", {2, 3}, {0, 1}, {2, 3}},
        {"only used writers free: any of them", {0, 1}, {0, 1, 2}, {0, 1}},
        {"nothing free", {}, {0}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writersForNextCopy(c.free, c.used), c.expected) << c.what;
}

TEST(WriterChoice, QueuesHandTheChosenWriterOnlyToItsHead)
{
    WriterRecord w;
    // A speed above the 1x asked for below makes all three writers suitable, so both jobs join all
    // three queues.
    w.maxSpeeds[CD_R] = 48;
    WriterRecord table[] = {w, w, w};
    WriterQueues queues(table, 3);
    queues.join(100, "CD-R", 1);
    queues.join(200, "CD-R", 1);
    // Job 100 joined first and heads each queue; job 200 stands second in all of them and so heads
    // none.
    EXPECT_EQ(queues.headed(100), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queues.headed(200), std::vector<int>());
    // The job takes writer 2 and leaves the others; the job behind it now
    // heads writers 0 and 1.
    EXPECT_EQ(queues.acquire(100, 2), 2);
    // Writer 2 is absent because job 100 stays at the head of its queue while it holds the writer.
    EXPECT_EQ(queues.headed(200), (std::vector<int>{0, 1}));
    // A writer whose queue it does not head: the first one it heads.
    EXPECT_EQ(queues.acquire(200, 2), 0);
    // Job 300 never joined, so it heads no queue and gets -1, although no job holds writer 1.
    EXPECT_EQ(queues.acquire(300, 1), -1);
}
