// cdrecord's lines as the parser reads them: each kind of line in the form
// wodim 1.1.11 prints and in the older cdrecord form, the facts stored and
// what reaches the client.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BurnTestSupport.h"
#include "burn/CdrecordLines.h"
#include "burn/Progress.h"
#include "burn/WriterStatus.h"

using namespace burntest;

namespace {

// Carries a run from raw lines to client hints: the parser fills info and its own fields, then the
// reporter turns them into writer state and recorded lines. info precedes cdrecord because the
// parser is given its address.
struct Parsed {
    MediumInfo info;
    CdrecordLines cdrecord{&info};
    WriterStatus writer;
    RecordingChannel client;
    std::string thrown;  // the text of the line that ended the run, if any

    explicit Parsed(const Lines& lines, bool overburn = false)
    {
        // Must be set before the first line is fed, since the parser consults it while reading: it
        // decides whether the "may not fit" warning is kept and ends the run.
        cdrecord.overburn = overburn;
        feed(lines);
    }
    // Can be called again to continue the same run, because parser, writer and client keep their
    // state between calls; the fixation test relies on this.
    void feed(const Lines& lines)
    {
        for (const std::string& l : lines) {
            cdrecord.parseLine(l.c_str());
            // Checked between parsing and reporting, so the line that ends the run is not passed
            // to the client and the lines after it are not read at all.
            if (cdrecord.ending != CdrecordLines::Ending::none) {
                thrown = CdrecordLines::endingText(cdrecord.ending);
                return;
            }
            reportCdrecordLine(client, writer, cdrecord, l.c_str());
        }
    }
};

// A full trace of a failed TEST UNIT READY. The opcode is the first CDB byte (00), the key is 2
// and the code and qualifier are 3A/01. The closing "cmd finished" line comes after failures too,
// so it proves no success by itself.
const char* const tuRNoDiscDump[] = {
    "Errno: 5 (Input/output error), test unit ready scsi sendcmd: no error",
    "CDB:  00 00 00 00 00 00",
    "status: 0x2 (CHECK CONDITION)",
    "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A 01 00 00",
    "Sense Key: 0x2 Not Ready, Segment 0",
    "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0",
    "Sense flags: Blk 0 (not valid) ",
    "cmd finished after 0.000s timeout 40s",
};

// Builds the short form of such a trace. cdb chooses the failing command through its first byte
// and defaults to TEST UNIT READY; code takes the form "0x3A Qual 0x02".
Lines dump(const char* code, const char* text = nullptr, const char* cdb = "00 00 00 00 00 00")
{
    std::string sense = std::string("Sense Code: ") + code;
    // Without text the parentheses are left out altogether, which is a different input from empty
    // parentheses.
    if (text != nullptr)
        sense += std::string(" (") + text + ") Fru 0x0";
    return {std::string("CDB:  ") + cdb, "Sense Key: 0x2 Not Ready, Segment 0", sense,
            "cmd finished after 0.000s timeout 40s"};
}

// One row: lines in one form, then what must hold afterwards.
struct Case {
    const char* name;
    Lines lines;
    // Runs once after the last line, on a const object, so a check sees the end state and cannot
    // feed more lines.
    std::function<void(const Parsed&)> check;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser per case: counters, flags and the first recorded error would otherwise leak
        // into the next case.
        Parsed p(c.lines);
        c.check(p);
    }
}

// The lead taken off the remaining blocks depends on whether the current block count still equals
// the total. In the second session 333615 differs from 359849, so 6750 is taken off: (331171 -
// 6750) × 2 = 648842 KB.
TEST(CdrecordParser, BlockCountsAndTheCapacityHint)
{
    runCases({
        {"first session",
         {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 345013"},
         [](const Parsed& p) {
             EXPECT_EQ(359849, p.info.blocksTotal);
             EXPECT_EQ(359849, p.info.blocksCurrent);
             EXPECT_EQ(345013, p.info.blocksRemaining);
             // lineKind describes just the line parsed last; the final case feeds another line and
             // expects otherLine again.
             EXPECT_EQ(CdrecordLines::blockCounts, p.cdrecord.lineKind);
             // KB: 359849 × 2, and after the write less 11250 blocks of lead.
             EXPECT_EQ(Lines{"capacity 719698 719698 667526"}, p.client.named("HINT"));
         }},
        {"second session: 6750 blocks of lead",
         {"Blocks total: 359849 Blocks current: 333615 Blocks remaining: 331171"},
         [](const Parsed& p) { EXPECT_EQ(Lines{"capacity 719698 667230 648842"}, p.client.named("HINT")); }},
        {"data that does not fit: nothing left",
         {"Blocks total: 10000 Blocks current: 10000 Blocks remaining: -4836"},
         [](const Parsed& p) {
             // The stored count keeps its sign, while the hint stops at 0, so the client is not
             // sent a negative capacity.
             EXPECT_EQ(-4836, p.info.blocksRemaining);
             EXPECT_EQ(Lines{"capacity 20000 20000 0"}, p.client.named("HINT"));
         }},
        {"audio sectors",
         {"Current Secsize: 2352", "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 300000"},
         [](const Parsed& p) {
             // The sector size is stored but does not change the hint, which still counts 2 KB a
             // block: (300000 - 11250) × 2 = 577500.
             EXPECT_EQ(2352, p.info.sectorSize);
             EXPECT_EQ(Lines{"capacity 719698 719698 577500"}, p.client.named("HINT"));
         }},
        {"the next line is another kind again",
         {"Blocks total: 1 Blocks current: 1 Blocks remaining: 1", "Performing OPC..."},
         [](const Parsed& p) { EXPECT_EQ(CdrecordLines::otherLine, p.cdrecord.lineKind); }},
    });
}

// Three similar messages with different results: an unreadable TOC or session offset just sets a
// flag and the run goes on, while an unreadable first writable address ends it.
TEST(CdrecordParser, UnreadableTocSessionOffsetAndWritableAddress)
{
    runCases({
        {"wodim blank disc -toc",
         {"wodim: Cannot read TOC header", "wodim: Cannot read TOC/PMA"},
         [](const Parsed& p) { EXPECT_TRUE(p.cdrecord.tocUnreadable); }},
        {"TOC/PMA alone", {"Cannot read TOC/PMA"}, [](const Parsed& p) { EXPECT_TRUE(p.cdrecord.tocUnreadable); }},
        {"blank disc -msinfo",
         {"wodim: Cannot read session offset"},
         [](const Parsed& p) {
             EXPECT_TRUE(p.cdrecord.sessionOffsetUnreadable);
             // The two flags are separate, so a failed -msinfo must not look like an unreadable
             // TOC.
             EXPECT_FALSE(p.cdrecord.tocUnreadable);
         }},
        {"closed disc -msinfo",
         {"wodim: Cannot read first writable address"},
         [](const Parsed& p) { EXPECT_EQ("can't read first writable address", p.thrown); }},
        {"older form",
         {"cdrecord: Input/output error. Cannot read first writable address"},
         [](const Parsed& p) { EXPECT_EQ("can't read first writable address", p.thrown); }},
    });
}

// The trace is followed as a small state machine: a CDB line names the current command, sense
// lines mark it as failed, and "cmd finished" counts a success if no sense line came between.
TEST(CdrecordParser, CommandTraceCountsSuccessesAndRecordsSense)
{
    Lines noDisc(std::begin(tuRNoDiscDump), std::end(tuRNoDiscDump));
    runCases({
        {"-V trace of a good TEST UNIT READY (two blanks after CDB:)",
         {"", "Executing 'test unit ready' command on Bus 1 Target 0, Lun 0 timeout 40s", "CDB:  00 00 00 00 00 00",
          "cmd finished after 0.000s timeout 40s"},
         [](const Parsed& p) {
             // Unit ready means a counted success of opcode 0. The blank line and the "Executing"
             // line before the CDB must not disturb this.
             EXPECT_TRUE(p.cdrecord.unitReady());
             EXPECT_EQ(0, p.cdrecord.lastOpcode);
             // 0 stands for a command that ran without a sense error, as opposed to -1 for one
             // that was not seen.
             EXPECT_EQ(0, p.cdrecord.commandStatus[0].senseKey);
             EXPECT_FALSE(p.cdrecord.firstErrorText().has_value());
         }},
        {"one blank after CDB:",
         {"CDB: 12 00 00 00 24 00", "cmd finished"},
         [](const Parsed& p) {
             EXPECT_EQ(1, p.cdrecord.commandStatus[0x12].okCount);
             // Opcode 0x12 succeeded, but readiness is judged by opcode 0 alone.
             EXPECT_FALSE(p.cdrecord.unitReady());
         }},
        {"cmd finished after a sense line counts nothing", noDisc,
         [](const Parsed& p) {
             EXPECT_FALSE(p.cdrecord.unitReady());
             EXPECT_EQ(0, p.cdrecord.commandStatus[0].okCount);
             EXPECT_EQ(2, p.cdrecord.commandStatus[0].senseKey);
             EXPECT_EQ(0x3A, p.cdrecord.commandStatus[0].senseCode);
             EXPECT_EQ(1, p.cdrecord.commandStatus[0].senseQualifier);
             // value_or("-") separates "no error" from an error with empty text, which would
             // otherwise compare alike.
             EXPECT_EQ("medium not present - tray closed", p.cdrecord.firstErrorText().value_or("-"));
             EXPECT_TRUE(p.cdrecord.noMedium);
             // trayOpen has three states: 0 closed, 1 open and -1 not known. A plain truth test
             // would take -1 for open.
             EXPECT_EQ(0, p.cdrecord.trayOpen);
             EXPECT_TRUE(p.cdrecord.mediumNotPresent());
             EXPECT_TRUE(p.cdrecord.trayClosed());
         }},
        {"a command never seen",
         {},
         [](const Parsed& p) {
             EXPECT_EQ(-1, p.cdrecord.commandStatus[0x2A].senseKey);
             EXPECT_EQ(-1, p.cdrecord.lastOpcode);
         }},
        {"a CDB line that is not an opcode",
         {"CDB: 1FF", "cmd finished"},
         [](const Parsed& p) {
             // "1FF" does not fit in one opcode byte, so no command becomes current. The "cmd
             // finished" behind it must then not be credited to any entry, which is why the loop
             // visits the whole table.
             EXPECT_EQ(-1, p.cdrecord.lastOpcode);
             for (const CdrecordLines::CommandStatus& s : p.cdrecord.commandStatus)
                 EXPECT_EQ(0, s.okCount);
         }},
        {"the same command seen again starts afresh",
         [] {
             Lines l(std::begin(tuRNoDiscDump), std::end(tuRNoDiscDump));
             // The second CDB line for the same opcode clears the recorded sense, so the success
             // after it counts. Without the reset the old sense would still block unitReady().
             l.insert(l.end(), {"CDB:  00 00 00 00 00 00", "cmd finished after 0.000s timeout 40s"});
             return l;
         }(),
         [](const Parsed& p) {
             EXPECT_TRUE(p.cdrecord.unitReady());
             EXPECT_EQ(0, p.cdrecord.commandStatus[0].senseCode);
             EXPECT_EQ("", p.cdrecord.commandStatus[0].errorText);
             // The first failure stays the first.
             EXPECT_EQ(0, p.cdrecord.firstFailedOpcode);
         }},
    });
}

// The tray state comes from the qualifier of code 0x3A: 01 means closed, 02 means open, and 00
// says there is no medium but leaves the tray unknown.
TEST(CdrecordParser, SenseCodesOfTheTrayAndTheirTexts)
{
    runCases({
        {"0x3A/0x02: no medium, tray open", dump("0x3A Qual 0x02", "medium not present - tray open"),
         [](const Parsed& p) {
             EXPECT_TRUE(p.cdrecord.noMedium);
             EXPECT_EQ(1, p.cdrecord.trayOpen);
             EXPECT_TRUE(p.cdrecord.noMediumTrayOpen());
             EXPECT_FALSE(p.cdrecord.trayClosed());
         }},
        {"0x3A without a tray qualifier", dump("0x3A Qual 0x00", "medium not present"),
         [](const Parsed& p) {
             EXPECT_TRUE(p.cdrecord.noMedium);
             EXPECT_EQ(-1, p.cdrecord.trayOpen);
         }},
        {"0x3A of another command is no statement about the drive",
         dump("0x3A Qual 0x01", "medium not present - tray closed", "43 00 00 00 00 00 00 00 04 00"),
         [](const Parsed& p) {
             // The same sense that sets noMedium for opcode 00 must not do so for opcode 43. The
             // failure itself is still recorded, as firstFailedOpcode shows.
             EXPECT_FALSE(p.cdrecord.noMedium);
             EXPECT_EQ(-1, p.cdrecord.trayOpen);
             EXPECT_EQ(0x43, p.cdrecord.firstFailedOpcode);
         }},
        {"0x04/0x01: becoming ready", dump("0x04 Qual 0x01", "logical unit is in process of becoming ready"),
         [](const Parsed& p) {
             EXPECT_TRUE(p.cdrecord.becomingReady());
             // Not ready is not the same as empty: key 2 also covers a disc that is still spinning
             // up, so the code has to be looked at as well.
             EXPECT_FALSE(p.cdrecord.noMedium);
         }},
        {"text longer than 44 characters is cut",
         dump("0x04 Qual 0x01", "logical unit is in process of becoming ready and more"),
         [](const Parsed& p) {
             std::string text = p.cdrecord.commandStatus[0].errorText.str();
             // The limit equals the length of the message in the case before, which therefore just
             // fits; here " and more" is cut off.
             EXPECT_EQ(44u, text.size());
             EXPECT_EQ("logical unit is in process of becoming ready", text);
         }},
        {"no parentheses: empty text", dump("0x0C Qual 0x00", nullptr, "2A 00 00 00 10 00 00 00 1F 00"),
         [](const Parsed& p) {
             EXPECT_EQ(0x0C, p.cdrecord.commandStatus[0x2A].senseCode);
             // The command failed, so a value exists, but it is empty; "-" here would mean that no
             // failure was recorded.
             EXPECT_EQ("", p.cdrecord.firstErrorText().value_or("-"));
         }},
        {"first and last failed command",
         [] {
             // Two different commands fail, 43 and then 2A, so the first and the last error are
             // distinct and mixing them up would show.
             Lines l = dump("0x24 Qual 0x00", "invalid field in cdb", "43 00 01 00 00 00 00 00 0C 00");
             Lines w = dump("0x0C Qual 0x00", "write error", "2A 00 00 00 10 00 00 00 1F 00");
             l.insert(l.end(), w.begin(), w.end());
             return l;
         }(),
         [](const Parsed& p) {
             EXPECT_EQ("invalid field in cdb", p.cdrecord.firstErrorText().value_or("-"));
             EXPECT_EQ("write error", p.cdrecord.lastErrorText().value_or("-"));
         }},
    });
}

// The answer is read from the third byte of the line: 70 is closed without a disc, 71 is open, and
// 00 leaves trayOpen at -1. The "(converted)" line begins with the same words but must not change
// the result.
TEST(CdrecordParser, ModeSenseTellsTheTrayOnce)
{
    runCases({
        {"closed, no disc",
         {"Mode Sense Data 00 64 70 00 00 00 00 00", "Mode Sense Data (converted) 2D"},
         [](const Parsed& p) { EXPECT_EQ(0, p.cdrecord.trayOpen); }},
        {"open",
         {"Mode Sense Data 00 64 71 00 00 00 00 00"},
         [](const Parsed& p) { EXPECT_EQ(1, p.cdrecord.trayOpen); }},
        {"a disc in: medium type 0 says nothing",
         {"Mode Sense Data 00 64 00 00 00 00 00 00"},
         [](const Parsed& p) { EXPECT_EQ(-1, p.cdrecord.trayOpen); }},
        {"only the first answer counts",
         {"Mode Sense Data 00 64 71 00 00 00 00 00", "Mode Sense Data 00 64 70 00 00 00 00 00"},
         [](const Parsed& p) { EXPECT_EQ(1, p.cdrecord.trayOpen); }},
    });
}

// Erasable and not erasable differ by one word, and "Is unrestricted" stands close by, so the
// wording has to be matched exactly. The indent is optional.
TEST(CdrecordParser, AtipLines)
{
    runCases({
        {"CD-R",
         {"ATIP info from disk:", "  Indicated writing power: 4", "  Is unrestricted", "  Is not erasable",
          "Manuf. index: 25", "Manufacturer: Taiyo Yuden Company Limited"},
         [](const Parsed& p) {
             EXPECT_EQ(0, p.info.erasable);
             EXPECT_EQ(25, p.info.manufacturerIndex);
         }},
        {"CD-RW",
         {"  Reference speed: 2", "  Is erasable", "Manuf. index: 3"},
         [](const Parsed& p) {
             EXPECT_EQ(1, p.info.erasable);
             EXPECT_EQ(3, p.info.manufacturerIndex);
         }},
        {"older form without indent", {"Is erasable"}, [](const Parsed& p) { EXPECT_EQ(1, p.info.erasable); }},
    });
}

// The estimate uses whole-number steps: lead seconds divided by speed, then × 1.4, or × 2.2 for a
// rewritable disc. For the later session at speed 4, 90 / 4 = 22 and 22 × 220 / 100 = 48 seconds.
TEST(CdrecordParser, StartLineSpeedSessionAndFixationEstimate)
{
    // Total and current are equal, which marks the first session and thus selects the longer lead
    // of 150 seconds (11250 blocks at 75 a second).
    const char* empty = "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 345013";
    runCases({
        {"wodim: two blanks and a decimal, single session, TAO",
         {empty, "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session."},
         [](const Parsed& p) {
             EXPECT_EQ(16, p.info.speed);
             EXPECT_EQ(1, p.info.closed);
             // Written as the same integer steps, since their order matters: 150 / 16 = 9, then 9
             // × 140 / 100 = 12. Multiplying first would give 13.
             EXPECT_EQ(150 / 16 * 140 / 100, p.cdrecord.fixationSeconds);
         }},
        {"wodim -dao says SAO; multi session",
         {empty, "Starting to write CD/DVD at speed   4.0 in real SAO mode for multi session."},
         [](const Parsed& p) {
             EXPECT_EQ(4, p.info.speed);
             EXPECT_EQ(0, p.info.closed);
             // An empty CD-R at speed 4: 150 s / 4 = 37, × 1.4.
             EXPECT_EQ(51, p.cdrecord.fixationSeconds);
             // 359849 - 345013 = 14836 blocks are to be written. With the lead that is 26086 / 75
             // = 347 seconds at single speed, / 4 = 86, so the end lies 95 seconds after
             // writeStart.
             EXPECT_EQ(p.cdrecord.writeStart + 9 + ((14836 + 11250) / 75) / 4, p.cdrecord.estimatedEnd);
         }},
        {"older form",
         {empty, "Starting to write CD/DVD at speed 4 in real TAO mode for single session."},
         [](const Parsed& p) {
             EXPECT_EQ(4, p.info.speed);
             EXPECT_EQ(1, p.info.closed);
         }},
        {"speed 0 counts as 1",
         {empty, "Starting to write CD/DVD at speed   0.0 in dummy TAO mode for single session."},
         [](const Parsed& p) {
             // The estimate divides by the speed, so a printed 0.0 has to become 1: 150 / 1 × 1.4
             // = 210.
             EXPECT_EQ(1, p.info.speed);
             EXPECT_EQ(210, p.cdrecord.fixationSeconds);
         }},
        {"rewritable, later session: 6750 blocks, × 2.2",
         {"  Is erasable", "Blocks total: 359849 Blocks current: 333615 Blocks remaining: 331171",
          "Starting to write CD/DVD at speed   4.0 in real TAO mode for multi session."},
         [](const Parsed& p) { EXPECT_EQ(90 / 4 * 220 / 100, p.cdrecord.fixationSeconds); }},
        {"no fixation estimate before the write",
         {},
         [](const Parsed& p) { EXPECT_EQ(150, p.cdrecord.fixationSeconds); }},
    });
}

// Header lines build up mbTotal before the write; progress lines then move mbCurrentTrack, and a
// finished track is carried over to mbDone. The percentage is worked out over the sum of the
// tracks, not per track.
TEST(CdrecordParser, TrackSizesAndProgress)
{
    runCases({
        {"wodim header, padded",
         {"Track 01: data    28 MB        "},
         [](const Parsed& p) { EXPECT_EQ(28, p.cdrecord.mbTotal); }},
        {"older header", {"Track 01: data 28 MB"}, [](const Parsed& p) { EXPECT_EQ(28, p.cdrecord.mbTotal); }},
        {"audio tracks add up",
         {"Track 01: audio    1 MB (00:08.00) no preemp     ", "Track 02: audio   40 MB (03:58.40) no preemp     "},
         [](const Parsed& p) { EXPECT_EQ(41, p.cdrecord.mbTotal); }},
        {"unknown length adds nothing",
         {"Track 01: data  unknown length"},
         [](const Parsed& p) { EXPECT_EQ(0, p.cdrecord.mbTotal); }},
        {"first progress line has no fifo",
         {"Track 01: data    10 MB        ", "Track 01:    0 of   10 MB written."},
         [](const Parsed& p) {
             EXPECT_EQ(CdrecordLines::trackProgress, p.cdrecord.lineKind);
             // 100 stands for a missing fifo figure, so the first progress line does not look like
             // an empty buffer.
             EXPECT_EQ(100, p.cdrecord.fifo);
             EXPECT_EQ(100, p.writer.fifo);
             EXPECT_EQ((Lines{"Track 01: 0 of 10", "percentDone 0"}), p.client.named("HINT"));
         }},
        {"wodim progress with fifo, buffer and speed",
         {"Track 01: data    10 MB        ", "Track 01:    5 of   10 MB written (fifo  97%) [buf  92%]  16.1x."},
         [](const Parsed& p) {
             EXPECT_EQ(5, p.cdrecord.mbCurrentTrack);
             // The 5 MB belong to the track in progress; mbDone holds just completed tracks and
             // stays 0 until the track reaches its full size.
             EXPECT_EQ(0, p.cdrecord.mbDone);
             // The fifo figure is the one reported, not the 92 of "[buf  92%]" behind it.
             EXPECT_EQ(97, p.writer.fifo);
             EXPECT_EQ(50, p.writer.percentDone);
             EXPECT_EQ((Lines{"Track 01: 5 of 10", "percentDone 50"}), p.client.named("HINT"));
         }},
        {"older progress",
         {"Track 01: data 10 MB", "Track 01: 5 of 10 MB written (fifo 100%)."},
         [](const Parsed& p) { EXPECT_EQ(5, p.cdrecord.mbCurrentTrack); }},
        {"10 of 10: the track is complete",
         {"Track 01: data    10 MB        ", "Track 02: data     4 MB        ",
          "Track 01:   10 of   10 MB written (fifo 100%) [buf  99%]  16.0x.",
          "Track 02:    2 of    4 MB written (fifo  88%) [buf  99%]  16.0x."},
         [](const Parsed& p) {
             // At 10 of 10 the first track moves into mbDone, and mbCurrentTrack is then free for
             // the second. Counting the finished track in both places would give too much.
             EXPECT_EQ(10, p.cdrecord.mbDone);
             EXPECT_EQ(2, p.cdrecord.mbCurrentTrack);
             int done = 0, total = 0;
             // Adds finished and current megabytes: 10 + 2 = 12 of 10 + 4 = 14, which is 1200 / 14
             // = 85 percent, cut.
             p.cdrecord.writtenMB(done, total);
             EXPECT_EQ(12, done);
             EXPECT_EQ(14, total);
             EXPECT_EQ("percentDone 85", p.client.named("HINT").back());
         }},
        {"unknown size progress is not track progress",
         {"Track 01:    1 MB written (fifo 100%) [buf  92%]  16.2x."},
         [](const Parsed& p) {
             // Without "of" there is no total to measure against, so the line goes to the client
             // as text but makes no hint.
             EXPECT_EQ(CdrecordLines::otherLine, p.cdrecord.lineKind);
             EXPECT_TRUE(p.client.named("HINT").empty());
         }},
        {"no size known: done is 100 percent",
         {"Track 01:    0 of    0 MB written."},
         [](const Parsed& p) { EXPECT_EQ(100, p.writer.percentDone); }},
    });
}

// The decision falls at the "Last chance" line, from facts gathered earlier: blocks remaining,
// session kind and the warning. A multi session needs at least 11250 blocks left, so 11249 ends
// the run and 11250 does not.
TEST(CdrecordParser, LastChanceRestartsWithoutMultiOrStopsWhatDoesNotFit)
{
    struct Row {
        const char* name;
        int remaining;
        const char* start;
        bool mayNotFit, overburn;
        // An empty text means that the run went on to the last line.
        const char* thrown;
    } rows[] = {
        {"multi, 11249 left", 11249, "multi", false, false, "restartWithoutMulti"},
        {"multi, 11250 left", 11250, "multi", false, false, ""},
        {"single session, little left", 100, "single", false, false, ""},
        {"may not fit", 200000, "single", true, false, "may not fit"},
        {"may not fit with overburn", 200000, "single", true, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The counts come first, as in a real run, because the start line and the countdown are
        // judged against them.
        Lines lines{"Blocks total: 359849 Blocks current: 200000 Blocks remaining: " + std::to_string(r.remaining)};
        if (r.mayNotFit)
            lines.push_back("wodim: WARNING: Data may not fit on current disk.");
        lines.push_back(std::string("Starting to write CD/DVD at speed  16.0 in real TAO mode for ") + r.start +
                        " session.");
        lines.push_back("Last chance to quit, starting real write in    4 seconds.");
        // A second countdown line follows so that the rows which carry on also prove that
        // repeating it does not end the run.
        lines.push_back("Last chance to quit, starting real write in    3 seconds.");
        Parsed p(lines, r.overburn);
        EXPECT_EQ(r.thrown, p.thrown);
        // With overburn the warning is not even remembered, so it cannot turn up later as the
        // error text of the run.
        EXPECT_EQ(r.mayNotFit && !r.overburn, p.cdrecord.mayNotFit);
    }
    // Without a medium record (short commands) only "may not fit" counts.
    CdrecordLines bare;
    // This parser was built without a MediumInfo, so reading block counts must work with nowhere
    // to store them. The 1 block remaining, far under 11250, must not end the run either.
    bare.parseLine("Blocks total: 1 Blocks current: 1 Blocks remaining: 1");
    bare.parseLine("Last chance to quit, starting real write in    4 seconds.");
    EXPECT_EQ(CdrecordLines::Ending::none, bare.ending);
}

TEST(CdrecordParser, MayNotFitIsTheErrorOfARunThatEndedBeforeLastChance)
{
    // wodim refuses before its countdown and exits 255.
    Parsed real({"Blocks total: 10000 Blocks current: 10000 Blocks remaining: -4836",
                 "wodim: WARNING: Data may not fit on current disk.",
                 "wodim: Notice: Use -overburn option to write more than the official disk capacity.",
                 "wodim: Notice: Most CD-writers do overburning only on SAO or RAW mode."});
    // No countdown line came, so nothing ended the run from within; the reason has to be found
    // afterwards through firstErrorText().
    EXPECT_EQ("", real.thrown);
    EXPECT_EQ("may not fit", real.cdrecord.firstErrorText().value_or("-"));
    // The older form has neither the program name nor "WARNING:", so the match must rest on the
    // message itself.
    Parsed older({"Data may not fit on current disk"});
    EXPECT_EQ("may not fit", older.cdrecord.firstErrorText().value_or("-"));
    // A failed command names the problem first.
    Lines both = dump("0x0C Qual 0x00", "write error", "2A 00 00 00 10 00 00 00 1F 00");
    // The warning is added after the failed command, and the command's sense text still wins, so
    // precedence does not follow from the position of the warning here.
    both.push_back("wodim: WARNING: Data may not fit on current disk.");
    EXPECT_EQ("write error", Parsed(both).cdrecord.firstErrorText().value_or("-"));
    // The unknown-size warning is another one.
    Parsed unknown({"wodim: WARNING: Total disk size unknown. Data may not fit on disk."});
    // This wording says "on disk" instead of "on current disk". It tells of an unknown size, not
    // of data known to be too big, and so must not count as an error.
    EXPECT_FALSE(unknown.cdrecord.firstErrorText().has_value());
}

// toolError holds the message without the program name. The start line clears it, later messages
// replace it, and statistics, warnings, notices and general remarks leave it alone. That way
// "Cannot blank disk, aborting." survives the four lines printed after it.
TEST(CdrecordParser, TheProgramsOwnLastErrorOfTheWrite)
{
    struct Case {
        const char* name;
        Lines lines;
        // An empty text means that nothing was kept as an error.
        const char* toolError;
    } cases[] = {
        {"set-up chatter is forgotten when the write starts",
         {"wodim: No write mode specified.",
          "wodim: Future versions of wodim may have different drive dependent defaults.",
          "Starting to write CD/DVD at speed  48.0 in real TAO mode for single session."},
         ""},
        {"fixation",
         {"Starting to write CD/DVD at speed  48.0 in real TAO mode for single session.", "Fixating...",
          "wodim: Cannot fixate disk."},
         "Cannot fixate disk."},
        {"statistics, warnings and hints are no errors",
         {"wodim: Cannot blank disk, aborting.", "wodim: Some drives do not support all blank types.",
          "wodim: fifo had 64 puts and 64 gets.", "wodim: Warning: Cannot raise RLIMIT_MEMLOCK limits.",
          "wodim: Notice: Most CD-writers do overburning only on SAO or RAW mode."},
         "Cannot blank disk, aborting."},
        {"a run that stops before writing", {"wodim: No disk / Wrong disk!"}, "No disk / Wrong disk!"},
    };
    for (const Case& k : cases) {
        Parsed p(k.lines);
        EXPECT_EQ(k.toolError, p.cdrecord.toolError.str()) << k.name;
    }
}

// These endings come from the line itself and need no earlier state. The first reload line is an
// ordinary message; the "Re-load disk" prompt ends the run, even with other output stuck to it,
// since the tool prints no line end while it waits.
TEST(CdrecordParser, LinesThatEndTheRun)
{
    runCases({
        {"reload prompt",
         {"wodim: Drive needs to reload the media to return to proper status.", "Re-load disk and hit <CR>"},
         [](const Parsed& p) { EXPECT_EQ("Hardware error. Try again!", p.thrown); }},
        {"reload prompt with what followed it on the same line",
         {"Re-load disk and hit <CR>Performing OPC..."},
         [](const Parsed& p) { EXPECT_EQ("Hardware error. Try again!", p.thrown); }},
        {"wodim's high speed message",
         {"wodim: Trying to use high speed medium on low speed writer."},
         [](const Parsed& p) { EXPECT_EQ("Trying to use high speed medium on low speed writer.", p.thrown); }},
        {"older form",
         {"cdrecord: Trying to use high speed medium on low speed writer."},
         [](const Parsed& p) { EXPECT_EQ("Trying to use high speed medium on low speed writer.", p.thrown); }},
    });
}

TEST(CdrecordParser, FixationLinesMoveTheWriterToFixating)
{
    Parsed p({"Track 01: Total bytes read/written: 30380032/30380032 (14834 sectors).", "Fixating..."});
    EXPECT_TRUE(p.cdrecord.fixating);
    EXPECT_EQ(writerFixating, p.writer.state);
    EXPECT_EQ(100, p.writer.fifo);
    // The percentage starts again at 0 for fixation, so the client sees a second phase and not a
    // bar left where the write ended.
    EXPECT_EQ(0, p.writer.percentDone);
    // One hint from two lines: the "Total bytes read/written" line starts with "Track 01:" like
    // progress but must not be reported as such.
    EXPECT_EQ(Lines{"fixating"}, p.client.named("HINT"));
    // Feeding the same object keeps the fixating state; the "Fixating time" line then marks the
    // end, whatever the estimate said.
    p.feed({"Fixating time:    3.000s"});
    EXPECT_EQ(100, p.writer.percentDone);
    EXPECT_EQ("percentDone 100", p.client.named("HINT").back());

    // While cdrecord is silent: seconds against the estimate, at most 100.
    Parsed f({"Starting to write CD/DVD at speed   4.0 in real TAO mode for single session."});
    struct Second {
        int seconds, percent;
    } seconds[] = {{0, 0}, {1, 100 / 52}, {26, 50}, {52, 100}, {90, 100}};
    // Speed 4 gives an estimate of 51 seconds; the expected values are worked out over 52. 1
    // second gives 100 / 52 = 1 and 26 seconds give 50, while 90 seconds stay at 100 when the
    // drive takes longer than expected.
    for (const Second& s : seconds)
        EXPECT_EQ(s.percent, reportFixationProgress(f.client, f.writer, f.cdrecord, s.seconds)) << s.seconds;
    EXPECT_EQ("percentDone 100", f.client.named("HINT").back());
    // Without an estimate 240 seconds are assumed.
    f.cdrecord.fixationSeconds = 0;
    // 120 of the assumed 240 seconds are 50 percent. The fallback also keeps the zero estimate
    // from being used as a divisor.
    EXPECT_EQ(50, reportFixationProgress(f.client, f.writer, f.cdrecord, 120));
}

// A whole write as wodim prints it with -v, through the engine's reader:
// CR between the progress lines, backspaces in the countdown.
TEST(CdrecordParser, RealWriteTranscript)
{
    // The countdown rewrites its number with backspaces, so the reader turns it into a full "Last
    // chance" line followed by short pieces such as "1 seconds.". The pieces must pass as ordinary
    // lines.
    std::string out =
        "TOC Type: 1 = CD-ROM\n"
        "Device type    : Removable CD-ROM\nIdentification : 'DVDRAM GH24NSD1 '\n"
        "Driver flags   : MMC-3 SWABAUDIO BURNFREE \n"
        "Track 01: data    28 MB        \n"
        "Total size:       33 MB (03:17.81) = 14836 sectors\n"
        "Current Secsize: 2048\n"
        "  Is not erasable\nManuf. index: 25\n"
        "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 345013\n"
        "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.\n"
        "Last chance to quit, starting real write in    2 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   1 seconds."
        "\b\b\b\b\b\b\b\b\b\b\b\b\b   0 seconds. Operation starts.\n"
        "Starting new track at sector: 0\n"
        "\rTrack 01:    0 of   28 MB written.";
    // CR stands in front of each progress line, so a line is finished by the start of the next
    // one. The blanks keep the number four columns wide, as the tool pads it.
    for (int mb = 1; mb <= 28; ++mb)
        out += "\rTrack 01: " + std::string(mb < 10 ? "   " : "  ") + std::to_string(mb) +
               " of   28 MB written (fifo 100%) [buf  92%]  16.1x.";
    out +=
        "\nTrack 01: Total bytes read/written: 30380032/30380032 (14834 sectors).\n"
        "Writing  time:   12.268s\nFixating...\nFixating time:    3.000s\n"
        "wodim: fifo had 479 puts and 479 gets.\n";
    Lines lines = readerLines(out);
    Parsed p(lines);
    // A single session with 345013 blocks left passes the countdown without a restart.
    EXPECT_EQ("", p.thrown);
    // The comparison is with the reader's lines, not with the raw output: the client gets each of
    // them once, unchanged and in order.
    EXPECT_EQ(lines, p.client.named("CDRECORD"));
    EXPECT_EQ(16, p.info.speed);
    EXPECT_EQ(1, p.info.closed);
    EXPECT_EQ(0, p.info.erasable);
    EXPECT_EQ(28, p.cdrecord.mbDone);
    // The total comes from the track header alone; the "Total size:       33 MB" line must not be
    // added to it.
    EXPECT_EQ(28, p.cdrecord.mbTotal);
    Lines hints = p.client.named("HINT");
    // An ASSERT, because the index 0 and 1 checks and the hints.end() - 4 below need at least four
    // entries.
    ASSERT_GE(hints.size(), 4u);
    EXPECT_EQ("capacity 719698 719698 667526", hints[0]);
    EXPECT_EQ("Track 01: 0 of 28", hints[1]);
    int tracks = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 1 or 0. Progress runs from
    // 0 to 28 inclusive, which makes 29 track hints.
    for (const std::string& h : hints)
        tracks += h.rfind("Track 01: ", 0) == 0;
    EXPECT_EQ(29, tracks);
    // percentDone 100 stands here twice, once for the write and once for the fixation, with
    // "fixating" between them. The totals line in between adds no hint.
    EXPECT_EQ((Lines{"Track 01: 28 of 28", "percentDone 100", "fixating", "percentDone 100"}),
              Lines(hints.end() - 4, hints.end()));
}

// -toc, -msinfo and -atip as wodim prints them for the medium inspection,
// the copy and the loaded-writer probe.
TEST(CdrecordParser, TocSessionsAndAtip)
{
    // Start-up output that precedes the answer itself. It must not be taken for TOC lines, and its
    // "Driver flags" line is where burnFree comes from.
    const char* const driverLines[] = {
        "Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).",
        "Driver flags   : MMC-3 SWABAUDIO BURNFREE ",
        "Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R",
    };
    Lines driver(std::begin(driverLines), std::end(driverLines));
    // Puts the driver lines in front of a case's own lines, in the order the tool prints them.
    auto with = [&](Lines more) {
        Lines all = driver;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    runCases({
        {"one data session",
         with({"first: 1 last 1", "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1",
               "track:lout lba:     14834 (    59336) 03:19:59 adr: 1 control: 4 mode: -1"}),
         [](const Parsed& p) {
             // The lead-out line is counted too, so one track gives 2. Code that wants the number
             // of tracks has to allow for that.
             EXPECT_EQ(2, p.cdrecord.tocTrackLines);
             // Taken from the last numbered track; the lead-out's 14834 must not replace it.
             EXPECT_EQ(0, p.cdrecord.lastTrackStart);
             EXPECT_EQ(4, p.cdrecord.firstTrackControl);
             EXPECT_EQ(1, p.cdrecord.burnFree);
         }},
        {"two sessions: the last track's start, the first track's control",
         {"track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 0 mode: -1",
          "track:   2 lba:     26234 (   104936) 05:51:59 adr: 1 control: 4 mode: 1",
          "track:lout lba:     41068 (   164272) 09:09:43 adr: 1 control: 4 mode: -1"},
         [](const Parsed& p) {
             EXPECT_EQ(3, p.cdrecord.tocTrackLines);
             EXPECT_EQ(26234, p.cdrecord.lastTrackStart);
             // The first track's control is kept when the second track brings 4. In a table of
             // contents the value 4 marks a data track and 0 an audio track, so this disc starts
             // with audio.
             EXPECT_EQ(0, p.cdrecord.firstTrackControl);
             // -1 means that no "Driver flags" line was seen, whereas 0 means the line was there
             // without BURNFREE.
             EXPECT_EQ(-1, p.cdrecord.burnFree);
         }},
        {"blank disc", with({"wodim: Cannot read TOC header", "wodim: Cannot read TOC/PMA"}),
         [](const Parsed& p) {
             EXPECT_EQ(0, p.cdrecord.tocTrackLines);
             // -1 rather than 0, because 0 is a real start address, as the single-session case
             // shows.
             EXPECT_EQ(-1, p.cdrecord.lastTrackStart);
             EXPECT_EQ(-1, p.cdrecord.firstTrackControl);
             EXPECT_TRUE(p.cdrecord.tocUnreadable);
         }},
        {"drive without burn-free",
         {"Driver flags   : MMC-3 SWABAUDIO "},
         [](const Parsed& p) { EXPECT_EQ(0, p.cdrecord.burnFree); }},
        {"msinfo",
         {"0,26234"},
         [](const Parsed& p) {
             // The pair is the last session's start, then the next one's. The flag is needed
             // because a start of 0 is valid and says nothing about whether the pair was read.
             EXPECT_TRUE(p.cdrecord.sessionsRead);
             EXPECT_EQ(0, p.cdrecord.lastSessionStart);
             EXPECT_EQ(26234, p.cdrecord.nextSessionStart);
         }},
        {"msinfo after the warning of a b,t,l device: the first pair counts",
         {"Support for that may cease in the future versions of wodim. For now,",
          "the device will be mapped to a block device file where possible.", "Run \"wodim --devices\" for details.",
          "26234,41218", "1,2"},
         [](const Parsed& p) {
             // The warning text contains commas as well, so a pair has to be two numbers. Once one
             // is stored, the later "1,2" must not overwrite it.
             EXPECT_EQ(26234, p.cdrecord.lastSessionStart);
             EXPECT_EQ(41218, p.cdrecord.nextSessionStart);
         }},
        {"no pair",
         {"wodim: Cannot read session offset"},
         [](const Parsed& p) { EXPECT_FALSE(p.cdrecord.sessionsRead); }},
        {"atip",
         {"ATIP info from disk:", "  Indicated writing power: 4", "  Is not erasable", "Manuf. index: 25"},
         [](const Parsed& p) {
             // Set by real ATIP output. The message "Cannot read ATIP" also names it but leaves
             // the flag false, which the last case checks.
             EXPECT_TRUE(p.cdrecord.atipSeen);
             EXPECT_EQ(0, p.info.erasable);
             EXPECT_EQ(25, p.info.manufacturerIndex);
         }},
        {"no atip", {"wodim: Cannot read ATIP"}, [](const Parsed& p) { EXPECT_FALSE(p.cdrecord.atipSeen); }},
    });
}

}  // namespace
