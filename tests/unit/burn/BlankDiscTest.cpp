// blankDisc over the recorded runs of the real wodim: a rewritable disc
// blanked, and each way it fails, with the writer given back every time.
#include "EngineFixture.h"
#include "burn/CopyBlank.h"

using namespace burntest;

namespace {

class BlankDiscTest : public EngineFixture {
protected:
    std::string settings() override { return "writeProtection=off\n"; }
};

TEST_F(BlankDiscTest, RewritableDiscIsBlankedAndItsTocReadAgain)
{
    client.jobOptions.medium = "CD-RW";
    tools.on("cdrecord", "-toc", "wodim-toc-data", true);  // before the blank
    driveWith("atip-cdrw", "toc-blank");
    tools.on("cdrecord", "blank=fast", "wodim-blank-fast");
    EXPECT_EQ("", failureOf([&] { blankDisc(context(), client, "fast"); }));

    std::vector<std::string> blank = tools.runsOf("cdrecord", "blank=fast");
    ASSERT_EQ(1u, blank.size());
    EXPECT_EQ(0u, blank[0].find("cdrecord dev=/dev/sr1 blank=fast speed=8 -v ->")) << blank[0];
    EXPECT_TRUE(sentLine("HINT percentDone 100.000000"));
    EXPECT_EQ(1, table.slot(writer).mediumInfo.blank.load());
    // The TOC is read before and after; the tray opens for the disc and
    // once more when it is done.
    EXPECT_EQ(2u, tools.runsOf("cdrecord", "-toc").size());
    EXPECT_EQ(2u, tools.runsOf("cdrecord", "-eject").size());
    expectReleased(writer, client.number());
}

TEST_F(BlankDiscTest, FailuresEndTheCommandAndFreeTheWriter)
{
    struct Row {
        const char* name;
        const char* medium;
        const char* atip;
        const char* mode;
        const char* blankRun;  // nullptr: no blank is tried
        const char* error;
    } rows[] = {
        {"a CD-R", "CD-R", "atip-cdr", "fast", "wodim-blank-cdr", "A CD-R cannot be blanked."},
        {"a write error while blanking", "CD-RW", "atip-cdrw", "all", "wodim-write-writeerror", "write error"},
        {"blank=help only lists the modes", "CD-RW", "atip-cdrw", "what", "wodim-blank-help",
         "blank: all, fast or session?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tools.reset();
        client.sent.clear();
        client.jobOptions.medium = row.medium;
        driveWith(row.atip, "toc-data");
        tools.on("cdrecord", "blank=*", row.blankRun);
        EXPECT_EQ(row.error, failureOf([&] { blankDisc(context(), client, row.mode); }));
        expectReleased(writer, client.number());
    }
}

TEST_F(BlankDiscTest, NoDiscEndsTheReservationAfterItsTime)
{
    client.jobOptions.medium = "CD-RW";
    emptyDrives();
    EXPECT_EQ("reservation timeout", failureOf([&] { blankDisc(context(), client, "fast"); }));
    EXPECT_TRUE(tools.runsOf("cdrecord", "blank=*").empty());
    expectReleased(writer, client.number());
}

TEST_F(BlankDiscTest, CancelWhileWaitingForTheDisc)
{
    client.jobOptions.medium = "CD-RW";
    emptyDrives();
    EXPECT_EQ("reservation cancelled", failureWhenCancelled([&] { blankDisc(context(), client, "fast"); }));
    expectReleased(writer, client.number());
}

}  // namespace
