// The record files: the lines of the sessions, CDinfos and connects files,
// the history they feed, and the error mail (through a fake mail program).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "TempDir.h"
#include "base/Exception.h"
#include "config/Config.h"
#include "records/ActivityRecords.h"
#include "records/History.h"
#include "records/RecordLines.h"

namespace {

// 12 March 2004, 09:40:18 UTC.
constexpr time_t march12 = 1079084418;

// Sets the time zone for the whole process, as the expected lines hold UTC times. It must exist
// before a line is formatted.
struct UtcClock {
    UtcClock()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// A mail program that keeps its arguments (one a line) and its input.
struct FakeMail {
    // Works by standing first in PATH, so a program started as "mail" is this script. Each object
    // restores the path it found, so one made inside another's lifetime takes over and then gives
    // way again.
    TempDir dir{"dz-mail"};
    std::string oldPath;

    FakeMail()
    {
        // Both files are appended to, so a second mail would show up as extra text instead of
        // replacing the first.
        writeFile(dir.file("mail"), "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" + dir.file("args") +
                                        "\"\ncat >> \"" + dir.file("body") + "\"\n");
        ::chmod(dir.file("mail").c_str(), 0755);
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    }
    ~FakeMail() { ::setenv("PATH", oldPath.c_str(), 1); }
    // The script creates this file when it runs, so its presence is the sign that a mail went out.
    bool sent() const { return fileExists(dir.file("args")); }
    std::string args() const { return sent() ? readFile(dir.file("args")) : ""; }
    std::string body() const { return fileExists(dir.file("body")) ? readFile(dir.file("body")) : ""; }
};

// alice's job: the burn began 5:12 after the session was opened and took
// 10:03, writing 358400 blocks of 2048 bytes.
JobRecord aliceJob()
{
    JobRecord job;
    job.userName = "alice";
    job.clientUserName = "Alice A";
    job.peerName = "192.168.1.7";
    job.connectionStart = march12 - 3600;
    job.sessionTime = march12 - 2000;
    job.jobStartTime = job.sessionTime + 5 * 60 + 12;
    job.writer = 0;
    job.writerStartTime = march12 - (10 * 60 + 3);
    job.blocksTotal = 359849;
    job.blocksCurrent = 359849;
    // The lines count what was written as current minus remaining: 359849 - 1449 = 358400 blocks,
    // times 2048 is 734003200 bytes.
    job.blocksRemaining = 359849 - 358400;
    job.sectorSize = 2048;
    job.manufacturerIndex = 12;
    job.speed = 16;
    job.kind = "S";
    job.result = "OK";
    job.recordedAt = march12;
    return job;
}

struct Records : ::testing::Test {
    UtcClock utc;
    TempDir dir{"dz-records"};
    FakeMail mail;
    History jobs;
    // Refers to the history declared just above, which therefore has to be built first and
    // destroyed last.
    ActivityRecords records{jobs};

    // Each test calls this before it logs. Calling it again loads new settings but leaves the
    // record files in place, so their lines add up over several rounds.
    void configure(const std::string& extra)
    {
        ::mkdir(dir.file("log").c_str(), 0700);
        Config::loadForTest(dir.path().c_str(),
                            String("logDir=").append(dir.file("log").c_str()).append("\n").append(extra.c_str()));
    }
    // A missing file reads as empty text, so comparing with "" covers both "never created" and
    // "nothing written".
    std::string file(const char* name) const
    {
        return fileExists(dir.file(std::string("log/") + name)) ? readFile(dir.file(std::string("log/") + name)) : "";
    }
};

TEST(RecordLines, AliceSessionsLineByteForByte)
{
    UtcClock utc;
    EXPECT_EQ(sessionsLine(aliceJob(), march12).str(),
              "20040312 09:40:18 alice                00:05:12 00:10:03 734003200 S OK\n");
}

TEST(RecordLines, FieldsOfTheSessionsLine)
{
    UtcClock utc;
    struct Case {
        const char* what;
        // Changes one thing in a fresh copy of alice's job, so each case shows the effect of that
        // change alone.
        void (*change)(JobRecord&);
        const char* expected;
    } cases[] = {
        {"blanks of the result become underscores", [](JobRecord& j) { j.result = "Invalid medium!"; },
         "20040312 09:40:18 alice                00:05:12 00:10:03 734003200 S Invalid_medium!\n"},
        {"nothing written is 0 bytes", [](JobRecord& j) { j.blocksRemaining = j.blocksCurrent; },
         "20040312 09:40:18 alice                00:05:12 00:10:03 0 S OK\n"},
        {"more remaining than current is 0 bytes", [](JobRecord& j) { j.blocksRemaining = j.blocksCurrent + 5; },
         "20040312 09:40:18 alice                00:05:12 00:10:03 0 S OK\n"},
        {"a DVD of 4.3 GB does not overflow",
         [](JobRecord& j) {
             j.kind = "SD";
             // 2295104 blocks of 2048 bytes are 4700372992 bytes, more than 32 bits can hold.
             j.blocksCurrent = 2295104;
             j.blocksRemaining = 0;
         },
         "20040312 09:40:18 alice                00:05:12 00:10:03 4700372992 SD OK\n"},
        {"a name longer than 20 is written whole", [](JobRecord& j) { j.userName = "a-very-long-user-name-here"; },
         "20040312 09:40:18 a-very-long-user-name-here 00:05:12 00:10:03 734003200 S OK\n"},
        {"a name cannot add fields or lines", [](JobRecord& j) { j.userName = "Linux-1000-Ann Lee\nforged"; },
         "20040312 09:40:18 Linux-1000-Ann_Lee_forged 00:05:12 00:10:03 734003200 S OK\n"},
        {"a burn over a day keeps its hours", [](JobRecord& j) { j.writerStartTime = march12 - 25 * 3600 - 61; },
         "20040312 09:40:18 alice                00:05:12 25:01:01 734003200 S OK\n"},
        {"a copy stores no job times",
         [](JobRecord& j) {
             j.kind = "C";
             // Without these times the waiting column must read 00:00:00, not a span counted from
             // zero. The burn time still comes from the writer's start.
             j.sessionTime = 0;
             j.jobStartTime = 0;
         },
         "20040312 09:40:18 alice                00:00:00 00:10:03 734003200 C OK\n"},
    };
    for (const Case& c : cases) {
        JobRecord job = aliceJob();
        c.change(job);
        EXPECT_EQ(sessionsLine(job, march12).str(), c.expected) << c.what;
    }
}

TEST(RecordLines, CdInfoAndConnectsLines)
{
    UtcClock utc;
    JobRecord job = aliceJob();
    EXPECT_EQ(cdInfoLine(job).str(), "12     -1   -1        unknown  R 359849 359849   1449 16 OK\n");
    // Turns the medium column from R to RW. The one-digit speed set below is padded to two places,
    // so the columns stay aligned.
    job.erasable = true;
    job.result = "write error at block 7";
    job.speed = 4;
    EXPECT_EQ(cdInfoLine(job).str(),
              "12     -1   -1        unknown RW 359849 359849   1449  4 write_error_at_block_7\n");

    // Hours run on past 24 instead of wrapping into days. The byte count is set to the right in
    // ten places, which the 5000000000 further down fills exactly.
    EXPECT_EQ(connectsLine(march12, "bob", 123456, march12 + 25 * 3600).str(),
              "20040312 09:40:18 bob                  25:00:00     123456\n");
    EXPECT_EQ(connectsLine(march12, "unknown", 0, march12 + 59).str(),
              "20040312 09:40:18 unknown              00:00:59          0\n");
    EXPECT_EQ(connectsLine(march12, "bob", 5000000000LL, march12 + 3661).str(),
              "20040312 09:40:18 bob                  01:01:01 5000000000\n");
}

TEST_F(Records, AJobWritesItsSessionsAndCdInfoLinesAndItsHistoryEntry)
{
    configure("");
    records.logSession(aliceJob());
    EXPECT_EQ(file("sessions"), "20040312 09:40:18 alice                00:05:12 00:10:03 734003200 S OK\n");
    EXPECT_EQ(file("CDinfos"), "12     -1   -1        unknown  R 359849 359849   1449 16 OK\n");
    auto entries = jobs.newest(10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].number, 1);
    EXPECT_EQ(entries[0].date, "20040312");
    EXPECT_EQ(entries[0].time, "09:40:18");
    EXPECT_EQ(entries[0].user, "alice@192.168.1.7");  // the account, as the sessions file has it
    // The 734003200 bytes from the sessions line, divided by 1024. Divided by 1024 once more they
    // give the 700 MB of the totals.
    EXPECT_EQ(entries[0].kilobytes, 716800);
    EXPECT_EQ(entries[0].result, "OK");
    EXPECT_EQ(jobs.totals().sessionsSinceStart, 1);
    EXPECT_EQ(jobs.totals().mbSinceStart, 700);
    EXPECT_FALSE(mail.sent());
}

TEST_F(Records, HistoryNamesTheAccountElseTheNameTheClientGave)
{
    configure("");
    JobRecord anonymous = aliceJob();
    // "unknown" counts as having no account, so the history falls back to the name the client
    // gave. When that is "unknown" too, the word itself is kept.
    anonymous.userName = "unknown";
    records.logSession(anonymous);
    anonymous.clientUserName = "unknown";
    records.logSession(anonymous);
    auto entries = jobs.newest(2);
    ASSERT_EQ(entries.size(), 2u);
    // The newest entry comes first, so the job logged first is at index 1.
    EXPECT_EQ(entries[1].user, "Alice A@192.168.1.7");
    EXPECT_EQ(entries[0].user, "unknown@192.168.1.7");
}

TEST_F(Records, ErrorMailRules)
{
    // Only the exact text "OK" keeps the mail away. A trailing blank or a longer text containing
    // it counts as an error, and without an address nothing is sent at all.
    struct Case {
        const char* result;
        bool withAddress;
        bool mails;
    } cases[] = {
        {"OK", true, false}, {"Invalid medium!", true, true},   {"not OK", true, true},
        {"OK ", true, true}, {"Invalid medium!", false, false},
    };
    for (const Case& c : cases) {
        // A new one for each case, so that a mail from an earlier case cannot be taken for this
        // one's.
        FakeMail fake;
        configure(c.withAddress ? "eMailOnError=-oops@example.org\n" : "");
        JobRecord job = aliceJob();
        job.result = c.result;
        records.logSession(job);
        EXPECT_EQ(fake.sent(), c.mails) << c.result << (c.withAddress ? " with" : " without") << " an address";
        if (c.mails) {
            // The "--" before the address keeps the mail program from reading an address that
            // starts with a dash as an option.
            EXPECT_EQ(fake.args(), "-s\nCD-Writer-Error\n--\n-oops@example.org\n");
            // The time here is the start of the connection, an hour before the time in the
            // sessions line, and the result keeps its blanks.
            EXPECT_EQ(fake.body(), std::string("20040312 08:40:18 alice S ") + c.result + "\n");
        }
    }
    // The history keeps the result as it was, blanks and all.
    EXPECT_EQ(jobs.newest(1)[0].result, "Invalid medium!");
    EXPECT_EQ(file("sessions").find("Invalid_medium!\n") != std::string::npos, true);
}

TEST_F(Records, AnAddressWithALineEndIsNeverMailed)
{
    configure("");
    // Set directly, because a line end in the configuration text would end the setting. The flag
    // below is set too, so that a missing address cannot be the reason for the missing mail.
    config().eMailOnError = "root@localhost\nBcc: everyone@example.org";
    config().hasEMailOnError = true;
    JobRecord job = aliceJob();
    job.result = "Invalid medium!";
    records.logSession(job);
    EXPECT_FALSE(mail.sent());
    EXPECT_NE(file("sessions"), "");
}

TEST_F(Records, AJobWithoutAWriterWritesNothing)
{
    configure("eMailOnError=root@localhost\n");
    JobRecord job = aliceJob();
    // A job with no writer is refused before anything is recorded: no file, no history entry and
    // no mail, although its result is an error and an address is set.
    job.writer = -1;
    job.result = "Invalid medium!";
    try {
        records.logSession(job);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.getMessage().c_str(), "Internal error: Has no writer");
    }
    EXPECT_EQ(file("sessions"), "");
    EXPECT_EQ(file("CDinfos"), "");
    EXPECT_EQ(jobs.size(), 0);
    EXPECT_FALSE(mail.sent());
}

TEST_F(Records, ASessionsFileThatCannotBeOpenedSkipsTheWholeRecord)
{
    // The address is set so that the missing mail proves the record was skipped. CDinfos could
    // still be opened, but is left alone once the sessions file fails.
    configure("eMailOnError=root@localhost\n");
    ::mkdir(dir.file("log/sessions").c_str(), 0700);  // a directory cannot be appended to
    JobRecord job = aliceJob();
    job.result = "Invalid medium!";
    records.logSession(job);
    EXPECT_EQ(file("CDinfos"), "");
    EXPECT_EQ(jobs.size(), 0);
    EXPECT_FALSE(mail.sent());
}

TEST_F(Records, ConnectsLineAndAMissingLogDirectory)
{
    configure("");
    // 90061 seconds are 25 hours, 1 minute and 1 second.
    records.logConnect({march12, "carol", 4096, march12 + 90061});
    EXPECT_EQ(file("connects"), "20040312 09:40:18 carol                25:01:01       4096\n");
    config().setForTest("logDir", dir.file("no-such-dir").c_str());
    // The directory does not exist, so the line is lost without an exception and no file appears.
    records.logConnect({march12, "carol", 1, march12 + 1});
    EXPECT_FALSE(fileExists(dir.file("no-such-dir/connects")));
}

}  // namespace
