// writeDVD over the recorded runs of the real growisofs and dvd+rw-format
// on the emulated drive: an image written, a blank DVD+RW formatted first,
// a busy drive tried again, and the failures with their texts.
#include "EngineFixture.h"
#include "burn/DVD.h"

using namespace burntest;

namespace {

// Each test starts from the same state, a 32768-byte image of zeros and a held writer. It then
// describes the disc, gives the emulated tools their recorded runs and calls write(), which yields
// the failure text, or "" when writeDVD came through.
class WriteDVDTest : public EngineFixture {
protected:
    std::string image;

    void SetUp() override
    {
        EngineFixture::SetUp();
        image = tmp.file("disc.iso");
        writeFile(image, std::string(2048 * 16, '\0'));
        hold(writer);
    }
    // The disc in the drive, as the medium inspection found it.
    void disc(const char* kind, bool blank)
    {
        MediumInfo& info = table.slot(writer).mediumInfo;
        info.mediumType.set(String(kind));
        info.blank = blank ? 1 : 0;
    }
    std::string write()
    {
        return failureOf([&] { writeDVD(context(), client, writer, String(image), 1079080215); });
    }
};

TEST_F(WriteDVDTest, ImageWrittenToABlankDVDPlusR)
{
    disc("DVD+R", true);
    tools.on("growisofs", "*", "growisofs-write-ok");
    EXPECT_EQ("", write());
    std::vector<std::string> runs = tools.runs();
    ASSERT_EQ(1u, runs.size());
    // find() giving 0 means that the command line starts with this text; a match further on or
    // none at all gives another number. The run itself is printed on failure.
    EXPECT_EQ(0u, runs[0].find("growisofs -Z /dev/sr1=" + image + " -use-the-force-luke=notray")) << runs[0];
    EXPECT_TRUE(sentLine("MKISOFS /dev/sr1: closing session"));
    EXPECT_TRUE(sentLine("HINT fixating"));
    EXPECT_TRUE(sentLine("HINT capacity 4590208 4590208 0"));
    // writeDVD leaves the slot in its last state; freeing the writer is not part of what it does
    // here.
    EXPECT_EQ(writerFixating, table.slot(writer).state.load());
}

TEST_F(WriteDVDTest, BlankDVDPlusRWIsFormattedFirst)
{
    disc("DVD+RW", true);
    tools.on("dvd+rw-format", "*", "dvd+rw-format-ok");
    tools.on("growisofs", "*", "growisofs-write-ok");
    EXPECT_EQ("", write());
    std::vector<std::string> runs = tools.runs();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(0u, runs[0].find("dvd+rw-format /dev/sr1 ->")) << runs[0];
    EXPECT_EQ(0u, runs[1].find("growisofs -Z")) << runs[1];
    // The emulated drive formats at once: no percentage, reported as done.
    EXPECT_TRUE(sentLine("HINT percentDone 100.000000"));
}

TEST_F(WriteDVDTest, FormatAskedForIsForced)
{
    disc("DVD+RW", false);
    // The disc is not blank, so only this job option can bring the format about.
    client.jobOptions.format = 1;
    tools.on("dvd+rw-format", "-force", "dvd+rw-format-force");
    tools.on("growisofs", "*", "growisofs-write-ok");
    EXPECT_EQ("", write());
    ASSERT_EQ(1u, tools.runsOf("dvd+rw-format", "-force").size());
    // A disc written anew: growisofs is told it may overwrite without asking.
    ASSERT_EQ(1u, tools.runsOf("growisofs", "-use-the-force-luke=notray,tty").size());
}

TEST_F(WriteDVDTest, BusyDriveIsTriedThreeTimes)
{
    disc("DVD+R", true);
    // The last argument makes this answer good for one run only. The second run falls through to
    // the next entry and succeeds, which makes 2 runs.
    tools.on("growisofs", "*", "growisofs-write-busy", true);
    tools.on("growisofs", "*", "growisofs-write-ok");
    EXPECT_EQ("", write());
    EXPECT_EQ(2u, tools.runsOf("growisofs").size());

    // Clears the answers and also the recorded runs; otherwise the count below would be 2 + 3 = 5.
    tools.reset();
    // Without the last argument the busy answer serves every run, so the third failure is the one
    // handed to the caller.
    tools.on("growisofs", "*", "growisofs-write-busy");
    EXPECT_EQ("unable to open /dev/sr1", write());
    EXPECT_EQ(3u, tools.runsOf("growisofs").size());
}

TEST_F(WriteDVDTest, FailuresAndTheirTexts)
{
    // A nullptr for growisofs means more than no answer prepared: the row then also demands that
    // growisofs was never started.
    struct Row {
        const char* name;
        const char* kind;
        bool blank;
        const char* format;  // nullptr: no format run
        const char* growisofs;
        const char* error;
    } rows[] = {
        {"a write error", "DVD+R", true, nullptr, "growisofs-write-writeerror",
         ":-[ WRITE@LBA=1f0h failed with SK=3h/WRITE ERROR]: Input/output error"},
        {"a format that fails", "DVD+RW", true, "dvd+rw-format-cd", nullptr,
         ":-( mounted media doesn't appear to be DVD\xb1RW, DVD-RAM or Blu-ray"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the growisofs run of the first row would still be listed when the second
        // row expects none.
        tools.reset();
        disc(row.kind, row.blank);
        if (row.format)
            tools.on("dvd+rw-format", "*", row.format);
        if (row.growisofs)
            tools.on("growisofs", "*", row.growisofs);
        EXPECT_EQ(row.error, write());
        if (!row.growisofs) {
            EXPECT_TRUE(tools.runsOf("growisofs").empty());
        }
    }
}

TEST_F(WriteDVDTest, WriterNotHeldIsRefused)
{
    // Undoes the hold made in SetUp, so the slot no longer belongs to this thread.
    table.slot(writer).owner = 0;
    disc("DVD+R", true);
    EXPECT_EQ("Internal error: Has no writer", write());
    // The refusal must come before a tool touches the drive, even though the disc itself would do.
    EXPECT_TRUE(tools.runs().empty());
}

}  // namespace
