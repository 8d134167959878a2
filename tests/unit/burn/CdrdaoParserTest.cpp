// cdrdao's lines as the parser reads them, in the form cdrdao 1.2.4 prints
// them (on stderr, CR-ended, "Buffers" with the drive's fill) and in the
// single-buffer form.
#include <gtest/gtest.h>

#include "BurnTestSupport.h"
#include "burn/CdrdaoLines.h"
#include "burn/Progress.h"
#include "burn/WriterStatus.h"

using namespace burntest;

namespace {

// Parsing and reporting both happen in the constructor, so a test builds one object and then just
// reads its fields. info is declared ahead of cdrdao because the parser is handed its address, and
// members are built in that order.
struct Parsed {
    MediumInfo info;
    CdrdaoLines cdrdao{&info};
    WriterStatus writer;
    RecordingChannel client;
    explicit Parsed(const Lines& lines)
    {
        for (const std::string& l : lines) {
            cdrdao.parseLine(l.c_str());
            // Reporting follows each parse at once because it reads what the parser holds for the
            // current line; one report after the loop would see the last line alone.
            reportCdrdaoLine(client, writer, cdrdao, l.c_str());
        }
    }
};

TEST(CdrdaoParser, ProgressInBothBufferForms)
{
    struct Row {
        const char* line;
        int written, total, buffer;
        // False marks lines that count or read blocks without being write progress. They must
        // yield no HINT, although they too contain "Wrote" or "of 33 MB".
        bool progress;
    } rows[] = {
        {"Wrote 1 of 33 MB (Buffers 100%  92%).", 1, 33, 100, true},
        {"Wrote 20 of 33 MB (Buffers  87%  92%).", 20, 33, 87, true},
        {"Wrote 5 of 10 MB (Buffer  96%).", 5, 10, 96, true},
        {"Wrote 5 of 10 MB (Buffer 96%).", 5, 10, 96, true},
        {"Wrote 7 of 10 MB.", 7, 10, 100, true},
        {"Wrote 14834 blocks. Buffer fill min 100%/max 100%.", 0, 0, 100, false},
        {"Read 3 of 33 MB (Buffer 100%).", 0, 0, 100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // A fresh parser for each row keeps the numbers of the row before from hiding a line that
        // was not understood.
        Parsed p({r.line});
        EXPECT_EQ(r.progress, p.cdrdao.lineKind == CdrdaoLines::writeProgress);
        EXPECT_EQ(r.written, p.cdrdao.mbWritten);
        EXPECT_EQ(r.total, p.cdrdao.mbTotal);
        // With two fills the first one counts: "Buffers  87%  92%" gives 87. A line without a
        // fill, such as "Wrote 7 of 10 MB.", gives 100.
        EXPECT_EQ(r.buffer, p.cdrdao.buffer);
        EXPECT_EQ(Lines{r.line}, p.client.named("CDRECORD"));
        if (r.progress) {
            // Two hints in this order, the track line first. The percentage is cut, not rounded:
            // 20 of 33 gives 2000 / 33 = 60.
            EXPECT_EQ((Lines{"Track 01: " + std::to_string(r.written) + " of " + std::to_string(r.total),
                             "percentDone " + std::to_string(r.written * 100 / r.total)}),
                      p.client.named("HINT"));
            EXPECT_EQ(r.buffer, p.writer.fifo);
        } else {
            EXPECT_TRUE(p.client.named("HINT").empty());
        }
    }
}

TEST(CdrdaoParser, FirstTrackKind)
{
    struct Row {
        const char* line;
        // 1 is expected just for track 1 in DATA mode. A data track further on, or the lead-out
        // with its own DATA column, must leave it 0.
        int dataTrack;
    } rows[] = {
        {" 1      DATA    4      00:00:00(     0)     03:17:59( 14834)", 1},
        {" 1      AUDIO   0      00:00:00(     0)     03:17:59( 14834)", 0},
        {" 2      DATA    4      03:17:59( 14834)     01:00:00(  4500)", 0},
        {"Leadout DATA    4      03:17:59( 14834)", 0},
    };
    for (const Row& r : rows) {
        Parsed p({r.line});
        EXPECT_EQ(r.dataTrack, p.info.dataTrack) << r.line;
    }
}

// A copy as cdrdao prints it: everything on stderr, progress ended by CR.
TEST(CdrdaoParser, RealCopyTranscript)
{
    std::string err =
        "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n"
        "/dev/sr0: HL-DT-ST DVDRAM GH24NSD1\tRev: LG00\n"
        "Track   Mode    Flags  Start                Length\n"
        "------------------------------------------------------------\n"
        " 1      DATA    4      00:00:00(     0)     03:17:59( 14834)\n"
        "Leadout DATA    4      03:17:59( 14834)\n\n"
        "Starting write at speed 16...\n"
        "Writing track 01 (mode MODE1/MODE1 )...\n";
    // Each progress line ends in CR alone, so the 33 of them become separate lines only through
    // the reader's splitting.
    for (int mb = 1; mb <= 33; ++mb)
        err += "Wrote " + std::to_string(mb) + " of 33 MB (Buffers 100%  92%).\r";
    err +=
        "\n\nWrote 14834 blocks. Buffer fill min 100%/max 100%.\nFlushing cache...\nWriting finished successfully.\n";
    Lines lines = readerLines(err);
    Parsed p(lines);
    EXPECT_EQ(1, p.info.dataTrack);
    // The closing "Wrote 14834 blocks" line comes after the last progress line and must not
    // overwrite the 33.
    EXPECT_EQ(33, p.cdrdao.mbWritten);
    EXPECT_EQ(lines, p.client.named("CDRECORD"));
    Lines hints = p.client.named("HINT");
    // 33 progress lines with two hints each make 66. The check is an ASSERT because the indexes 64
    // and 65 below would otherwise reach past the end of a shorter list.
    ASSERT_EQ(66u, hints.size());
    EXPECT_EQ("Track 01: 33 of 33", hints[64]);
    EXPECT_EQ("percentDone 100", hints[65]);
}

}  // namespace
