// copyDisc over the recorded runs of the real wodim and cdrdao: the master
// in the reader (drive 0) copied to a blank CD-R in the writer (drive 1) by
// cdrecord or by cdrdao, and the failures, with both drives given back.
#include "EngineFixture.h"
#include "burn/CopyBlank.h"

using namespace burntest;

namespace {

class CopyDiscTest : public EngineFixture {
protected:
    bool cdrdao = false;
    std::string settings() override { return cdrdao ? "cdrdao=on\n" : "cdrdao=off\n"; }

    void SetUp() override
    {
        EngineFixture::SetUp();
        client.jobOptions.medium = "CD-R";
    }
    // The reader answers with the master; these rules come before the
    // writer's, which answer any device.
    void masterInReader(const char* inquiry = "wodim-inq-master")
    {
        tools.on("cdrecord", "dev=/dev/sr0&-inq", inquiry);
        tools.on("cdrecord", "dev=/dev/sr0&-toc", "wodim-toc-master");
        tools.on("cdrecord", "dev=/dev/sr0&-eject", "wodim-eject");
        tools.on("cdrecord", "dev=/dev/sr0&-load", "wodim-load-reader");
    }
    std::string copy()
    {
        return failureOf([&] { copyDisc(context(), client); });
    }
    size_t runsWith(const std::string& device, const std::string& word)
    {
        size_t n = 0;
        for (const std::string& run : tools.runsOf("cdrecord", word))
            n += run.find(" dev=" + device + " ") != std::string::npos;
        return n;
    }
    void expectBothReleased()
    {
        expectReleased(reader, -client.number());
        expectReleased(writer, client.number());
    }
};

TEST_F(CopyDiscTest, MasterCopiedByCdrecord)
{
    masterInReader();
    driveWith("atip-cdr", "toc-blank");
    tools.on("cdrecord", "-isosize", "wodim-copy-ok");
    EXPECT_EQ("", copy());
    std::vector<std::string> writes = tools.runsOf("cdrecord", "-isosize");
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(0u, writes[0].find("cdrecord dev=/dev/sr1 ")) << writes[0];
    EXPECT_NE(std::string::npos, writes[0].find(" -isosize /dev/sr0 ->")) << writes[0];
    EXPECT_TRUE(sentLine("INFO Please insert the master CD into the drive No. 1 (SIMUL CD-ROM R48)"));
    EXPECT_TRUE(sentLine("HINT cdrecord started"));
    // The master's tray opens before the first copy and after the last; the
    // master is read for its first track's kind once.
    EXPECT_EQ(2u, runsWith("/dev/sr0", "-eject"));
    EXPECT_EQ(1u, runsWith("/dev/sr0", "-toc"));
    expectBothReleased();
}

TEST_F(CopyDiscTest, FailuresEndTheCopyAndFreeBothDrives)
{
    struct Row {
        const char* name;
        const char* readerInquiry;
        const char* write;
        const char* error;
    } rows[] = {
        {"a write error", "wodim-inq-master", "wodim-copy-writeerror", "write error"},
        {"no master in the reader", "wodim-inq-nodisc", "wodim-copy-ok", "no master CD in the drive No. 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tools.reset();
        client.sent.clear();
        masterInReader(row.readerInquiry);
        driveWith("atip-cdr", "toc-blank");
        tools.on("cdrecord", "-isosize", row.write);
        EXPECT_EQ(row.error, copy());
        expectBothReleased();
    }
    // Without a master nothing is written.
    EXPECT_TRUE(tools.runsOf("cdrecord", "-isosize").empty());
}

TEST_F(CopyDiscTest, CancelWhileWaitingForTheBlankDisc)
{
    emptyDrives();
    EXPECT_EQ("reservation cancelled", failureWhenCancelled([&] { copyDisc(context(), client); }));
    EXPECT_TRUE(tools.runsOf("cdrecord", "-isosize").empty());
    expectBothReleased();
}

class CdrdaoCopyTest : public CopyDiscTest {
protected:
    void SetUp() override
    {
        cdrdao = true;
        CopyDiscTest::SetUp();
    }
};

TEST_F(CdrdaoCopyTest, MasterCopiedOnTheFly)
{
    masterInReader();
    driveWith("atip-cdr", "toc-blank");
    tools.on("cdrdao", "copy", "cdrdao-copy-ok");
    EXPECT_EQ("", copy());
    std::vector<std::string> runs = tools.runsOf("cdrdao");
    ASSERT_EQ(1u, runs.size());
    EXPECT_NE(std::string::npos, runs[0].find(" --source-device /dev/sr0 --device /dev/sr1 ->")) << runs[0];
    EXPECT_TRUE(tools.runsOf("cdrecord", "-isosize").empty());
    expectBothReleased();
}

TEST_F(CdrdaoCopyTest, CdrdaoFailureIsTheCopysError)
{
    masterInReader();
    driveWith("atip-cdr", "toc-blank");
    tools.on("cdrdao", "copy", "cdrdao-copy-nodisc");
    EXPECT_EQ("Unit not ready, giving up.", copy());
    expectBothReleased();
}

}  // namespace
