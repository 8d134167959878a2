// growisofs's lines as the DVD write reads them, and the blank estimate.

#include <gtest/gtest.h>

#include "BurnTestSupport.h"
#include "base/Exception.h"
#include "burn/CopyBlank.h"
#include "burn/DVD.h"
#include "burn/WriterStatus.h"

using namespace burntest;

namespace {

// The fixture feeds single lines to the growisofs rules and looks at three places for their
// effect: the HINT lines sent to the client, the writer's slot, and the reload flag. One rules
// object lives for a whole test, so what an earlier line taught it still counts for later ones.
struct Growisofs : ::testing::Test {
    RecordingChannel client;
    WriterStatus slot;
    bool reload = true;
    // Declared after client, slot and reload because members are built in that order and the rules
    // take all three. The rules change this very flag, not a copy: the test of the closing lines
    // sees it turn false.
    GrowisofsProgress rules{client, slot, "/dev/sr1", reload};
    void SetUp() override
    {
        // Total and current start equal, which stands for a disc with nothing on it yet. Only a
        // line with session offsets lowers blocksCurrent.
        slot.mediumInfo.blocksTotal = dvdBlocks;
        slot.mediumInfo.blocksCurrent = dvdBlocks;
    }
    // Gives the message of the exception a line raises, or an empty string when the line is taken
    // without one, so both outcomes can be compared as text.
    std::string thrown(const char* line)
    {
        try {
            rules.line(line);
        } catch (const Exception& e) {
            return e.getMessage().str();
        }
        return "";
    }
};

TEST_F(Growisofs, BytesDoneOfTotalGiveThePercentAndTheBlocksLeft)
{
    rules.line("    1048576/4194304 (25.0%) @3.2x, remaining 0:10 RBU 100.0% UBU  12.5%");
    EXPECT_EQ(client.named("HINT"), Lines({"percentDone 25.000000"}));
    EXPECT_EQ(slot.percentDone, 25);
    // The blocks left are what remains after the whole image, not after the part done so far:
    // 4194304 bytes are 2048 blocks of 2048 bytes, while the 1048576 bytes already written would
    // be only 512.
    EXPECT_EQ(slot.mediumInfo.blocksRemaining, 2295104 - 2048);
    // Reading a pipe growisofs knows no total: no progress from that.
    client.sent.clear();
    rules.line("   84934656/0 ( inf%) @6.1x, remaining 0:-6 RBU   0.0% UBU 100.0%");
    EXPECT_TRUE(client.named("HINT").empty());
}

TEST_F(Growisofs, TheSessionOffsetsMakeTheFirstPercentageTheNewZero)
{
    // The new session starts at block 2048. The line says so twice, as the second number after -C
    // and as seek=128 in units of 32k (128 * 16 blocks), so the expected value holds whichever is
    // read.
    rules.line("Executing 'genisoimage -C 16,2048 -M /dev/fd/3 -R . | builtin_dd of=/dev/sr1 obs=32k seek=128'");
    EXPECT_EQ(slot.mediumInfo.blocksCurrent, 2295104 - 2048);
    rules.line(" 20.00% done, estimate finish Mon Dec 21 02:50:00 2026");
    // The first percentage, 20, already covers the old session and becomes zero. The remaining 80
    // points are stretched to the full range: (60 - 20) / (100 - 20) = 50 %.
    rules.line(" 60.00% done, estimate finish Mon Dec 21 02:50:00 2026");
    EXPECT_EQ(client.named("HINT"), Lines({"percentDone 0.000000", "percentDone 50.000000"}));
    EXPECT_EQ(slot.percentDone, 50);
}

// No line with session offsets came before, so the first percentage is not taken as a new zero.
// The client gets the fraction, the slot the whole number 42.
TEST_F(Growisofs, PercentagesPassUnchangedOnAFreshDisc)
{
    rules.line(" 42.50% done, estimate finish Mon Dec 21 02:50:00 2026");
    EXPECT_EQ(client.named("HINT"), Lines({"percentDone 42.500000"}));
    EXPECT_EQ(slot.percentDone, 42);
}

TEST_F(Growisofs, ExtentsWrittenEndTheImage)
{
    // An extent is a block of 2 KB, so 12345 extents give 24690 KB. The size comes from the count,
    // since the rounded 24 MB in brackets would give 24576.
    rules.line("12345 extents written (24 MB)");
    EXPECT_EQ(client.named("HINT"), Lines({"percentDone 100", "KByte 24690"}));
    EXPECT_EQ(slot.mediumInfo.imageKBWritten, 24690);
    EXPECT_EQ(slot.mediumInfo.blocksRemaining, 2295104 - 12345);
}

TEST_F(Growisofs, ClosingTheDiscIsFixatingAndReloadingClearsTheFlag)
{
    // Flushing the cache does not count as fixating yet; the lead-out line does, and it switches
    // the flag, the slot's state and the time-out together.
    rules.line("/dev/sr1: flushing cache");
    EXPECT_FALSE(rules.fixating);
    rules.line("/dev/sr1: writing lead-out");
    EXPECT_TRUE(rules.fixating);
    EXPECT_EQ(slot.state, writerFixating);
    EXPECT_EQ(rules.timeoutSeconds, 300);
    EXPECT_EQ(client.named("HINT"), Lines({"fixating"}));
    EXPECT_TRUE(reload);
    rules.line("/dev/sr1: reloading tray");
    EXPECT_FALSE(reload);
}

TEST_F(Growisofs, LinesThatEndTheWrite)
{
    struct Case {
        const char* line;
        const char* message;
    };
    // All cases run through the same rules object, so their order matters. The last one reports
    // its own text only because no failed WRITE command was seen before it. The first is the one
    // case whose message is reworded, to name the device.
    for (Case k : {
             Case{":-( unable to open64(\"/dev/sr1\",O_RDONLY): Device or resource busy", "unable to open /dev/sr1"},
             Case{":-( next session would cross 4GB boundary, aborting...",
                  ":-( next session would cross 4GB boundary, aborting..."},
             Case{"growisofs: no genisoimage options specified, aborting...",
                  "growisofs: no genisoimage options specified, aborting..."},
             Case{":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]", ":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]"},
             Case{"    you most likely want to use -Z option.", "    you most likely want to use -Z option."},
             Case{":-( write failed: Input/output error", ":-( write failed: Input/output error"},
         })
        EXPECT_EQ(thrown(k.line), k.message) << k.line;
}

TEST_F(Growisofs, AFailedCommandNamesTheWriteFailure)
{
    // The failed command does not end the write by itself. Its text is kept, and the general
    // "write failed" line that follows is thrown with it, because it tells more.
    EXPECT_EQ(thrown(":-[ WRITE@LBA=600h failed with SK=3h/WRITE ERROR]: Input/output error"), "");
    EXPECT_EQ(thrown(":-( write failed: Input/output error"),
              ":-[ WRITE@LBA=600h failed with SK=3h/WRITE ERROR]: Input/output error");
}

TEST_F(Growisofs, TheFailureOfANonZeroResultIsTheToolsOwnLine)
{
    // Without any complaint from the tool there is only the general text. A ":-(" line that does
    // not throw is remembered and replaces it.
    EXPECT_EQ(rules.failure().str(), "growisofs failed");
    rules.line(":-( /dev/sr1: 100 blocks are free, 178 to be written!");
    EXPECT_EQ(rules.failure().str(), ":-( /dev/sr1: 100 blocks are free, 178 to be written!");
}

// dvd+rw-format's lines as the line reader gives them: its progress is one
// line redrawn with backspaces, so each piece reads "* formatting P%" or,
// between two percentages, the spinner's "* formatting P|". The simulated
// drive formats step by step; a drive that formats at once (the emulated
// one) leaves the real program no time for more than "* formatting ." or
// the first 0.0%. A refusal comes as a ":-(" or ":-[" line with exit code 0.
TEST(FormatLines, PercentagesAndTheEndOfTheFormat)
{
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        Lines percentages;
        int percentDone;
        const char* failure;
    };
    // Each case gets its own client, slot and rules below, so a format begun in one cannot make
    // finish() report 100 % in the next.
    for (const Case& k : {
             Case{"step by step",
                  {"* BD/DVD+RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.",
                   "* 4.7GB DVD+RW media detected.", "- media is blank", "* formatting .", "* formatting 0.0%",
                   "* formatting 42.5%", "* formatting 100.0%"},
                  {"percentDone 0.000000", "percentDone 42.500000", "percentDone 100.000000"},
                  100,
                  ""},
             Case{"at once, no percentage",
                  {"* 4.7GB DVD+RW media detected.", "* formatting ."},
                  {"percentDone 100.000000"},
                  100,
                  ""},
             Case{"at once, the spinner at 0.0",
                  {"* formatting .", "* formatting 0.0%", "* formatting 0.0|", "* formatting 0.0/"},
                  {"percentDone 0.000000", "percentDone 100.000000"},
                  100,
                  ""},
             Case{"refused part way",
                  {"* formatting .", "* formatting 12.3%",
                   ":-[ FORMAT UNIT failed with SK=3h/FORMAT COMMAND FAILED]: Input/output error"},
                  {"percentDone 12.300000"},
                  12,
                  ":-[ FORMAT UNIT failed with SK=3h/FORMAT COMMAND FAILED]: Input/output error"},
             // Real dvd+rw-format leaves a blank DVD-RW unformatted without
             // -force and says so without ":-(": no format, no 100 %.
             Case{"not begun",
                  {"* 4.7GB DVD-RW media in Sequential mode detected.", "- media is blank",
                   "- given the time to apply full blanking procedure I've chosen",
                   "  to insist on -force option upon mode transition.",
                   "  2295104 KiB which is 100.0% of total capacity."},
                  {},
                  0,
                  ""},
         }) {
        SCOPED_TRACE(k.name);
        RecordingChannel client;
        WriterStatus slot;
        FormatProgress rules(client, slot);
        for (const char* line : k.lines)
            rules.line(line);
        // finish() has to come before the two checks after it: when a format was begun and not
        // refused, it sends the missing 100 %. It adds no second one after a printed 100.0%, and a
        // refusal leaves the percentage at 12.
        EXPECT_EQ(rules.finish().str(), k.failure);
        EXPECT_EQ(client.named("HINT"), k.percentages);
        EXPECT_EQ(slot.percentDone, k.percentDone);
    }
}

// The speed unit growisofs prints against the emulated drive (x1352KBps
// instead of a DVD drive's x1385KBps) changes nothing of the progress.
TEST_F(Growisofs, TheSpeedsUnitIsNotRead)
{
    // Of these three lines only the middle one moves the progress. Its total of 4063232 bytes is
    // 1984 blocks, which is what leaves the disc.
    rules.line("/dev/sr1: \"Current Write Speed\" is 8.2x1352KBps.");
    rules.line("    1015808/4063232 (25.0%) @8.2x1352KBps, remaining 0:03 RBU 100.0% UBU  12.5%");
    rules.line("builtin_dd: 1984*2KB out @ average 8.2x1352KBps");
    EXPECT_EQ(client.named("HINT"), Lines({"percentDone 25.000000"}));
    EXPECT_EQ(slot.mediumInfo.blocksRemaining, 2295104 - 1984);
}

// The arguments are mode, speed, blocks on the disc (0 when unknown) and seconds gone by. The
// estimate is in whole seconds, each division dropping its remainder: 69 * 12 / 10 is 82, not
// 82.8.
TEST(BlankEstimate, FastFullAndUnknown)
{
    // (240 / 4 + 9) * 12 / 10 = 82 seconds.
    EXPECT_DOUBLE_EQ(estimatedBlankPercent("fast", 4, 0, 41), 50.0);
    // A full blank of an unknown disc: 4800 * 12 / 10 = 5760 seconds.
    EXPECT_DOUBLE_EQ(estimatedBlankPercent("all", 1, 0, 2880), 50.0);
    // Known size: 359849 / 75 / 24 + 9 = 208 seconds, * 12 / 10 = 249.
    EXPECT_DOUBLE_EQ(estimatedBlankPercent("all", 24, 359849, 124), 124 * 100.0 / 249);
    // Never past 99 before cdrecord is done; speed 0 counts as 1.
    EXPECT_DOUBLE_EQ(estimatedBlankPercent("all", 0, 0, 100000), 99.0);
    // The edge of the cap: 82 of the estimated 82 seconds would already be 100 %.
    EXPECT_DOUBLE_EQ(estimatedBlankPercent("fast", 4, 0, 82), 99.0);
}

TEST(BlankMode, FirstModeWordOfTheArguments)
{
    EXPECT_STREQ(blankModeOf("fast"), "fast");
    EXPECT_STREQ(blankModeOf(" all please"), "all");
    EXPECT_STREQ(blankModeOf("session fast"), "fast");  // tested in the order all, fast, session
    EXPECT_STREQ(blankModeOf("session"), "session");
    // Modes match as whole words, so "faster" is not "fast". Arguments without a known mode, empty
    // ones included, give "help" and not a null pointer.
    EXPECT_STREQ(blankModeOf("faster"), "help");
    EXPECT_STREQ(blankModeOf(""), "help");
}

}  // namespace
