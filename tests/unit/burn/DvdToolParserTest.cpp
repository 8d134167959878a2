// The lines of growisofs, dvd+rw-format, dvd+rw-mediainfo and mkisofs as
// their parsers read them, in the forms dvd+rw-tools 7.1 and genisoimage
// 1.1.11 print them: lines in, facts out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "burn/DvdToolLines.h"
#include "burn/MkisofsLines.h"

namespace {

using Lines = std::vector<std::string>;

// One row of a table: the lines go into a parser in order and check then looks at what the parser
// holds. The type parameter lets the growisofs, mkisofs and format tables share one runner; the
// mediainfo test feeds its parser itself because its lines are generated.
template <class Parser>
struct Case {
    const char* name;
    Lines lines;
    std::function<void(const Parser&)> check;
};

template <class Parser>
void runCases(const std::vector<Case<Parser>>& cases)
{
    // check runs once, after the last line of its row. So facts about a single line, such as
    // lineKind and ending, are those of the last line, while kept facts such as firstComplaint may
    // come from an earlier one. Add a line at the end of a row and the first sort of expectation
    // changes.
    for (const Case<Parser>& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row: the kept facts would otherwise carry over, and the first
        // complaint of one row would hide that of the next.
        Parser p;
        for (const std::string& l : c.lines)
            p.parseLine(l.c_str());
        c.check(p);
    }
}

using G = GrowisofsLines;

// An ending is recognised from the text of a line alone; no exit status takes part. The table
// separates two results, unableToOpen for a drive that can't be opened and fatalLine for the other
// lines that end the write.
TEST(GrowisofsParser, LinesThatEndTheWrite)
{
    runCases<G>({
        {"no drive",
         {":-( unable to open64(\"/dev/sr0\",O_RDONLY): No such file or directory"},
         [](const G& g) {
             EXPECT_EQ(G::Ending::unableToOpen, g.ending);
             // The complaint is kept whole, with its smiley, so that the text can be shown as the
             // tool printed it.
             EXPECT_EQ(":-( unable to open64(\"/dev/sr0\",O_RDONLY): No such file or directory", g.firstComplaint);
         }},
        {"Debian's option error",
         {"growisofs: no genisoimage options specified, aborting..."},
         [](const G& g) {
             EXPECT_EQ(G::Ending::fatalLine, g.ending);
             EXPECT_EQ("growisofs: no genisoimage options specified, aborting...", g.endingText);
         }},
        {"-M on a disc without a file system",
         {":-( unable to pread64(2) primary volume descriptor: Input/output error",
          "    you most likely want to use -Z option."},
         [](const G& g) {
             EXPECT_EQ(G::Ending::fatalLine, g.ending);
             // The ending is the second line, which has no smiley and is known by its words; its
             // four leading blanks are kept. The reason stands in the line before it and stays
             // available as lastSad.
             EXPECT_EQ("    you most likely want to use -Z option.", g.endingText);
             EXPECT_EQ(":-( unable to pread64(2) primary volume descriptor: Input/output error", g.lastSad);
         }},
        {"a failed command, then the write gives up",
         {":-[ WRITE@LBA=600h failed with SK=3h/WRITE ERROR]: Input/output error",
          ":-( write failed: Input/output error"},
         [](const G& g) {
             EXPECT_EQ(G::Ending::fatalLine, g.ending);
             // The second line ends the write, but the text given for the ending is the first one:
             // the drive's sense line says more than "write failed". A ":-[" line must therefore
             // be remembered until the ending comes.
             EXPECT_EQ(":-[ WRITE@LBA=600h failed with SK=3h/WRITE ERROR]: Input/output error", g.endingText);
             // The sense line also counts as a complaint. Here it came before the other one, so
             // both fields hold the same text.
             EXPECT_EQ(g.senseLine, g.firstComplaint);
         }},
        {"the ending is the last line's only",
         {"growisofs: no genisoimage options specified, aborting...", "/dev/sr0: flushing cache"},
         [](const G& g) { EXPECT_EQ(G::Ending::none, g.ending); }},
    });
}

// failure() picks one message for a run that failed: the sense line if there was one, else the
// last sad line, else a fixed text. The three rows take these choices from the last to the first.
TEST(GrowisofsParser, ComplaintsOfARunThatFailed)
{
    runCases<G>({
        {"nothing said",
         {"/dev/sr1: \"Current Write Speed\" is 4.1x1385KBps."},
         [](const G& g) {
             // The speed line is no complaint, so failure() falls back to its fixed text and the
             // message is not empty.
             EXPECT_EQ("growisofs failed", g.failure());
             EXPECT_EQ("", g.firstComplaint);
         }},
        {"the last sad line",
         {":-( /dev/sr1: media is not recognized as recordable DVD: 9",
          ":-( /dev/sr1: 100 blocks are free, 178 to be written!"},
         [](const G& g) {
             // Both lines begin with ":-(". The later one is the message, and firstComplaint still
             // holds the earlier one, so a second complaint must not overwrite it.
             EXPECT_EQ(":-( /dev/sr1: 100 blocks are free, 178 to be written!", g.failure());
             EXPECT_EQ(":-( /dev/sr1: media is not recognized as recordable DVD: 9", g.firstComplaint);
         }},
        {"the drive's reason first",
         {":-[ READ DVD STRUCTURE failed with SK=2h/MEDIUM NOT PRESENT - TRAY CLOSED]: No medium found",
          ":-( /dev/sr1: media is not recognized as recordable DVD: 0"},
         [](const G& g) {
             // The sad line comes later but does not replace the sense line: "MEDIUM NOT PRESENT"
             // explains why the media was not recognized.
             EXPECT_EQ(":-[ READ DVD STRUCTURE failed with SK=2h/MEDIUM NOT PRESENT - TRAY CLOSED]: No medium found",
                       g.failure());
             // A complaint is not by itself an ending; after these two lines the parser does not
             // say that the write is over.
             EXPECT_EQ(G::Ending::none, g.ending);
         }},
    });
}

TEST(GrowisofsParser, OffsetsProgressAndTheEndOfTheDisc)
{
    runCases<G>({
        {"the second session of a DVD+RW",
         {"Executing 'genisoimage -C 16,14848 -M /dev/fd/3 -R -J dir | builtin_dd of=/dev/sr1 obs=32k seek=928'"},
         [](const G& g) {
             EXPECT_EQ(G::sessionOffsets, g.lineKind);
             // The value is the number after the comma of -C. It agrees with the seek of the same
             // line: 928 blocks of 32 KB are 928 * 16 = 14848 sectors of 2 KB.
             EXPECT_EQ(14848, g.blocksInUse);
         }},
        {"a first session has no offsets",
         {"Executing 'genisoimage -R -J dir | builtin_dd of=/dev/sr1 obs=32k seek=0'"},
         [](const G& g) { EXPECT_EQ(G::otherLine, g.lineKind); }},
        {"bytes of an image beyond 2 GB",
         {"   2147483648/4294967296 (50.0%) @3.9x, remaining 4:10 RBU 100.0% UBU  98.0%"},
         [](const G& g) {
             // Both byte counts lie beyond a signed 32-bit integer, whose greatest value is
             // 2147483647, and the total is 2 to the power of 32. They need 64 bits on the way to
             // totalBytes, hence the LL below.
             EXPECT_EQ(G::byteProgress, g.lineKind);
             EXPECT_EQ(50, g.percent);
             EXPECT_EQ(4294967296LL, g.totalBytes);
         }},
        {"a pipe has no total",
         {"   84934656/0 ( inf%) @6.1x, remaining 0:-6 RBU   0.0% UBU 100.0%"},
         [](const G& g) { EXPECT_EQ(G::otherLine, g.lineKind); }},
        {"mkisofs's percentage",
         {" 42.50% done, estimate finish Mon Dec 21 02:50:00 2026"},
         [](const G& g) {
             // growisofs passes on what mkisofs prints. Such a line goes to the parser held in the
             // member mkisofs, and the percentage is read there; lineKind only tells the caller
             // where to look.
             EXPECT_EQ(G::mkisofsLine, g.lineKind);
             EXPECT_EQ(MkisofsLines::percentLine, g.mkisofs.lineKind);
             EXPECT_DOUBLE_EQ(42.5, g.mkisofs.percent);
         }},
        {"DVD+RW end",
         {"/dev/sr1: flushing cache", "/dev/sr1: stopping de-icing", "/dev/sr1: writing lead-out",
          "/dev/sr1: reloading tray"},
         [](const G& g) {
             // closingSeen is kept: it still holds after the tray line, which is the last one
             // here. trayReloaded comes from that tray line, for the DVD+R row without it expects
             // false.
             EXPECT_TRUE(g.closingSeen);
             EXPECT_TRUE(g.trayReloaded);
         }},
        {"DVD+R closed",
         {"/dev/sr1: flushing cache", "/dev/sr1: closing track", "/dev/sr1: closing disc"},
         [](const G& g) {
             // Closing the disc gives the kind closing, as closing the session does in the next
             // row. Closing the track alone does not count, since more steps follow it.
             EXPECT_EQ(G::closing, g.lineKind);
             EXPECT_FALSE(g.trayReloaded);
         }},
        {"DVD-R kept open",
         {"/dev/sr1: closing track", "/dev/sr1: closing session"},
         [](const G& g) { EXPECT_EQ(G::closing, g.lineKind); }},
        {"closing a track is not yet the end",
         {"/dev/sr1: closing track"},
         [](const G& g) { EXPECT_FALSE(g.closingSeen); }},
    });
}

using M = MkisofsLines;

TEST(MkisofsParser, SizePercentagesAndExtents)
{
    runCases<M>({
        {"a real run's totals",
         {"Total translation table size: 0", "Total rockridge attributes bytes: 1297", "Total directory bytes: 2048",
          "Path table size(bytes): 10", "Total extents scheduled to be written = 14834"},
         [](const M& m) {
             // The size comes from the line of scheduled extents, not from the totals before it
             // (0, 1297, 2048 and 10). It is stored on the side: the line's kind remains
             // otherLine, so a caller must read imageSectors and not wait for a kind.
             EXPECT_EQ(14834, m.imageSectors);
             EXPECT_EQ(M::otherLine, m.lineKind);
         }},
        {"percentage",
         {"  6.72% done, estimate finish Fri Jan  1 03:00:05 2027"},
         [](const M& m) {
             EXPECT_EQ(M::percentLine, m.lineKind);
             EXPECT_DOUBLE_EQ(6.72, m.percent);
         }},
        {"the end",
         {"14834 extents written (28 MB)"},
         [](const M& m) {
             EXPECT_EQ(M::extentsWritten, m.lineKind);
             // number is the figure of the current line and extentsDone the kept one. The
             // announced size is a separate fact: without the line of scheduled extents
             // imageSectors keeps -1, its value for unknown.
             EXPECT_EQ(14834, m.number);
             EXPECT_EQ(14834, m.extentsDone);
             EXPECT_EQ(-1, m.imageSectors);
         }},
        {"-print-size",
         {"14834 "},
         [](const M& m) {
             // A line of nothing but a number is the answer to -print-size; the blank after the
             // number must not spoil the match.
             EXPECT_EQ(M::sizeLine, m.lineKind);
             EXPECT_EQ(14834, m.number);
         }},
        {"no number",
         {"Scanning .", "Writing:   The File(s)                             Start Block 25"},
         [](const M& m) {
             // The second line ends in 25, but a number somewhere in a line is not enough to make
             // it a size or a count of extents.
             EXPECT_EQ(M::otherLine, m.lineKind);
             EXPECT_EQ(-1, m.extentsDone);
         }},
    });
}

using F = FormatLines;

TEST(FormatParser, BeginningPercentagesAndFailure)
{
    runCases<F>({
        {"with -gui",
         {"* 4.7GB DVD+RW media detected.", "* formatting 12.3%"},
         [](const F& f) {
             // began is kept from the formatting line on. The media line before it also starts
             // with an asterisk.
             EXPECT_TRUE(f.began);
             EXPECT_EQ(F::percentLine, f.lineKind);
             // The comparison is made in float: 12.3 has no exact binary form, and the double
             // nearest to it differs from the float.
             EXPECT_FLOAT_EQ(12.3f, f.percent);
         }},
        {"the spinner",
         {"* formatting .", "* formatting 12.3|"},
         [](const F& f) {
             EXPECT_TRUE(f.began);
             // "12.3|" has a number but no percent sign after it, so it is no percentage. The
             // lines still show that the format began.
             EXPECT_EQ(F::otherLine, f.lineKind);
         }},
        {"blanking is no format",
         {"* blanking 10.0%"},
         [](const F& f) {
             // The line has the form of a percentage but another verb. It must neither start a
             // format nor move its progress.
             EXPECT_FALSE(f.began);
             EXPECT_EQ(F::otherLine, f.lineKind);
         }},
        {"the first failure",
         {":-( unable to open(\"/dev/sr0\"): No such file or directory",
          ":-[ FORMAT UNIT failed with SK=3h/FORMAT COMMAND FAILED]: Input/output error"},
         [](const F& f) { EXPECT_EQ(":-( unable to open(\"/dev/sr0\"): No such file or directory", f.failure); }},
        {"a sense line alone",
         {":-[ FORMAT UNIT failed with SK=3h/FORMAT COMMAND FAILED]: Input/output error"},
         [](const F& f) {
             // A sense line counts as a failure too when it is the first complaint; in the row
             // above it came second and was not taken.
             EXPECT_EQ(":-[ FORMAT UNIT failed with SK=3h/FORMAT COMMAND FAILED]: Input/output error", f.failure);
         }},
    });
}

using I = MediainfoLines;

TEST(MediainfoParser, KindAndStatusOfTheDisc)
{
    // Puts the two varying fields into a report with other lines around them, so each row also
    // shows that the drive's name, which contains "DVDRAM", and the session lines do not disturb
    // the result.
    auto report = [](const char* media, const char* status) {
        return Lines{"INQUIRY:                [HL-DT-ST][DVDRAM GH24NSD1 ][LG00]",
                     "GET [CURRENT] CONFIGURATION:",
                     std::string(" Mounted Media:         ") + media,
                     " Current Write Speed:   4.0x1385=5540KB/s",
                     "READ DISC INFORMATION:",
                     std::string(" Disc status:           ") + status,
                     " Number of Sessions:    1",
                     " State of Last Session: complete"};
    };
    struct Row {
        const char* media;
        const char* status;
        const char* kind;
        // 1 for a blank disc, 0 for one with data; -1, as at the end of this test, means that no
        // status was read.
        int blank;
    } rows[] = {
        {"1Ah, DVD+RW", "complete", "DVD+RW", 0},
        {"1Bh, DVD+R", "blank", "DVD+R", 1},
        {"14h, DVD-RW Sequential", "appendable", "DVD-RW", 0},
        {"13h, DVD-RW Restricted Overwrite", "complete", "DVD-RW", 0},
        {"11h, DVD-R Sequential", "blank", "DVD-R", 1},
        {"15h, DVD-R Dual Layer Sequential", "blank", "DVD-R", 1},
        // Discs nobody can write on here: a pressed DVD and a DVD-RAM are no
        // DVD-R although their names begin so.
        {"10h, DVD-ROM", "complete", "", 0},
        {"12h, DVD-RAM", "complete", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.media);
        I info;
        for (const std::string& l : report(r.media, r.status))
            info.parseLine(l.c_str());
        // The kind is the bare name: from "13h, DVD-RW Restricted Overwrite" the code before the
        // comma and the words after the name are dropped.
        EXPECT_EQ(std::string(r.kind), info.mediumType.str());
        // The status is read independently of the kind: a DVD-ROM has no kind here but still
        // reports 0.
        EXPECT_EQ(r.blank, info.blank);
    }
    I cd;
    // With this line the tool gives up without a report, so both fields keep their initial values.
    cd.parseLine(":-( non-DVD media mounted, exiting...");
    EXPECT_EQ("", cd.mediumType);
    EXPECT_EQ(-1, cd.blank);
}

}  // namespace
