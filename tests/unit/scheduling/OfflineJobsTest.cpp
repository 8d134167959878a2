// The text of a job file: what goes in comes back out, and a file that
// names no job is none.

#include <gtest/gtest.h>

#include "scheduling/OfflineJobs.h"

TEST(OfflineJobFile, KeepsTheJobItsOptionsAndItsState)
{
    OfflineJob job;
    job.id = 17;
    job.dirName = "bob-holiday_2026";
    job.userName = "bob";
    job.clientName = "Bob B.";
    job.peerName = "10.0.0.7";
    job.sessionTime = 1700000000;
    job.connectionStart = 1699999990;
    job.state = "writing";
    job.time = 1700000100;
    job.writer = 2;
    job.writingSince = 1700000200;
    job.options.copies = 3;
    job.options.closeCD = 0;
    job.options.medium = "CD-RW";
    job.options.volumeID = "two\nlines";
    job.options.writer = "3";
    job.options.burnOffline = 1;

    OfflineJob back;
    ASSERT_TRUE(back.fromText(job.toText().str()));
    EXPECT_EQ(back.id, 17);
    EXPECT_EQ(back.dirName.str(), "bob-holiday_2026");
    EXPECT_EQ(back.userName.str(), "bob");
    EXPECT_EQ(back.clientName.str(), "Bob B.");
    EXPECT_EQ(back.peerName.str(), "10.0.0.7");
    EXPECT_EQ(back.sessionTime, 1700000000);
    EXPECT_EQ(back.connectionStart, 1699999990);
    EXPECT_EQ(back.state.str(), "writing");
    EXPECT_EQ(back.time, 1700000100);
    EXPECT_EQ(back.writer, 2);
    EXPECT_EQ(back.writingSince, 1700000200);
    EXPECT_EQ(back.options.copies, 3);
    EXPECT_EQ(back.options.closeCD, 0);
    EXPECT_EQ(back.options.burnOffline, 1);
    EXPECT_EQ(back.options.medium.str(), "CD-RW");
    EXPECT_EQ(back.options.writer.str(), "3");
    // A line end in a value cannot start a key of its own.
    EXPECT_EQ(back.options.volumeID.str(), "two lines");
}

TEST(OfflineJobFile, ATextWithoutIdOrSessionIsNoJob)
{
    OfflineJob job;
    EXPECT_FALSE(job.fromText(""));
    EXPECT_FALSE(job.fromText("id=3\nstate=waiting\n"));
    EXPECT_FALSE(job.fromText("session=bob-a\n"));
    EXPECT_TRUE(job.fromText("id=3\nsession=bob-a\n"));
}
