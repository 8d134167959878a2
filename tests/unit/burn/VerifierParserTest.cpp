// The verifier's lines as its parser reads them, in the form DEZovivuv
// prints them: progress per megabyte, one "error:" line per difference, a
// final line; and the ISO header of -readISOHeader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/VerifierLines.h"

namespace {

// Feeds the lines in order to one parser, so counts and remembered texts build up across them. The
// result shows the state after the last line.
VerifierLines parsed(const std::vector<std::string>& lines)
{
    VerifierLines v;
    for (const std::string& l : lines)
        v.parseLine(l.c_str());
    return v;
}

TEST(VerifierParser, ProgressDifferencesAndTheLastWord)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        // mb is the figure in the latest progress line, not a count of such lines: "3 MB, 900
        // KB/s" alone gives 3. errors counts the "error:" lines, so the closing "2 differences
        // found" adds nothing to it.
        int mb, errors;
        const char* last;
        // The kind of the very last line, which need not be the line kept in last: after a
        // trailing progress line the kind is progress while the text is still the one before it.
        int lastKind;
    } rows[] = {
        {"a clean comparison",
         {"1 MB, 2048 KB/s", "2 MB, 2048 KB/s", "verify OK: 2 MB compared"},
         2,
         0,
         "verify OK: 2 MB compared",
         VerifierLines::otherLine},
        {"progress alone keeps the last word",
         {"verify cancelled after 0 MB", "3 MB, 900 KB/s"},
         3,
         0,
         "verify cancelled after 0 MB",
         VerifierLines::progress},
        {"two differences",
         {"1 MB, 2048 KB/s", "error: /Data/Nested/blob.bin differs at byte 123456",
          "error: /Read Me.txt is missing on the disc", "2 differences found"},
         1,
         2,
         "2 differences found",
         VerifierLines::otherLine},
        {"a difference as the last line",
         {"error: /a.txt differs at byte 0"},
         0,
         1,
         "error: /a.txt differs at byte 0",
         VerifierLines::errorLine},
        {"no disc", {"cannot open /dev/sr1"}, 0, 0, "cannot open /dev/sr1", VerifierLines::otherLine},
    };
    // Each row gets a fresh parser, so no count carries over, and the trace names the row when a
    // check fails.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VerifierLines v = parsed(r.lines);
        EXPECT_EQ(r.mb, v.mbVerified);
        EXPECT_EQ(r.errors, v.errors);
        EXPECT_EQ(std::string(r.last), v.lastLine.str());
        EXPECT_EQ(r.lastKind, v.lineKind);
    }
}

TEST(VerifierParser, PreparerOfTheIsoHeader)
{
    // The volume line follows on purpose: it changes lineKind to otherLine but must leave the
    // preparer found before it untouched. The comma inside the value does not end it.
    VerifierLines v = parsed({"preparer ID = Key: alice, DORizuver Pro 2.6.6", "volume ID = TEST"});
    EXPECT_EQ("Key: alice, DORizuver Pro 2.6.6", v.preparer.str());
    EXPECT_EQ(VerifierLines::otherLine, v.lineKind);
    // With nothing after the equals sign the text is empty, as it is when no preparer line came at
    // all. Only lineKind shows that the line was recognised.
    VerifierLines empty = parsed({"preparer ID = "});
    EXPECT_EQ(VerifierLines::preparerLine, empty.lineKind);
    EXPECT_EQ("", empty.preparer.str());
    EXPECT_EQ("", parsed({"no ISO 9660 volume descriptor at sector 0"}).preparer.str());
}

}  // namespace
