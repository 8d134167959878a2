// burnSession over the recorded runs of the real wodim and mkisofs: a data
// session built into an image and written to a blank CD-R, and each way the
// write fails (a write error, the fixation, no disc, a drive that stays
// busy, mkisofs, a silent cdrecord, a cancel), with the writer given back.
#include <thread>

#include "EngineFixture.h"
#include "burn/BurnSession.h"
#include "store/Session.h"
#include "store/Store.h"

using namespace burntest;

namespace {

class BurnSessionTest : public EngineFixture {
protected:
    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    ToolSilence silence;

    std::string settings() override { return "spoolDir=" + tmp.file("spool") + "\n"; }

    void SetUp() override
    {
        EngineFixture::SetUp();
        std::string dir = tmp.file("spool/alice-s");
        ASSERT_EQ(0, runShell("mkdir -p " + dir + "/track1/docs && echo hello > " + dir + "/track1/docs/a.txt"));
        ASSERT_TRUE(Session::writeInfoFile(String(dir), 1, 1, 1, false));
        try {
            store = std::make_unique<Store>();
            session = std::make_unique<Session>(*store, nullptr, "alice-s", String(dir));
        } catch (const Exception& e) {
            FAIL() << e.getMessage().str();
        }
        client.jobOptions.closeCD = 1;
        // Only the first writer answers: the second has no disc.
        tools.on("cdrecord", "dev=/dev/sr2&-inq", "wodim-inq-nodisc");
    }
    void TearDown() override
    {
        session.reset();
        store.reset();
        EngineFixture::TearDown();
    }
    void burnNow()
    {
        EngineContext engine = context();
        engine.silence = silence;
        burnSession(engine, client, *session);
    }
    std::string burn()
    {
        return failureOf([&] { burnNow(); });
    }
};

TEST_F(BurnSessionTest, DataSessionBuiltAndWritten)
{
    driveWith("atip-cdr", "toc-blank");
    tools.on("mkisofs", "*", "mkisofs-ok");
    tools.on("cdrecord", "-data", "wodim-write-ok");
    EXPECT_EQ("", burn());
    std::vector<std::string> mkisofs = tools.runsOf("mkisofs");
    ASSERT_EQ(1u, mkisofs.size());
    EXPECT_NE(std::string::npos, mkisofs[0].find(" -o " + tmp.file("image1.iso") + " ")) << mkisofs[0];
    std::vector<std::string> writes = tools.runsOf("cdrecord", "-data");
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(0u, writes[0].find("cdrecord dev=/dev/sr1 ")) << writes[0];
    EXPECT_NE(std::string::npos, writes[0].find(" -data " + tmp.file("image1.iso") + " ->")) << writes[0];
    for (const char* line : {"HINT making image", "HINT image ready", "HINT cdrecord started"})
        EXPECT_TRUE(sentLine(line)) << line;
    // The disc goes out when it is written.
    EXPECT_EQ(2u, tools.runsOf("cdrecord", "-eject").size());
    expectReleased(writer, client.number() * 100);
}

TEST_F(BurnSessionTest, ToolFailuresAreTheJobsError)
{
    struct Row {
        const char* name;
        const char* mkisofs;
        const char* write;
        const char* error;
    } rows[] = {
        {"a write error", "mkisofs-ok", "wodim-write-writeerror", "write error"},
        // The sense text of the CLOSE SESSION that failed.
        {"the fixation fails", "mkisofs-ok", "wodim-write-fixateerror", "cd control error"},
        {"the disc is gone when the write starts", "mkisofs-ok", "wodim-write-nodisc",
         "medium not present - tray closed"},
        {"the drive stays becoming ready", "mkisofs-ok", "wodim-write-notready", "CD/DVD-Recorder not ready."},
        {"mkisofs fails", "mkisofs-nosource", "wodim-write-ok", "can't make CD-image"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tools.reset();
        client.sent.clear();
        tools.on("cdrecord", "dev=/dev/sr2&-inq", "wodim-inq-nodisc");
        driveWith("atip-cdr", "toc-blank");
        tools.on("mkisofs", "*", row.mkisofs);
        tools.on("cdrecord", "-data", row.write);
        EXPECT_EQ(row.error, burn());
        expectReleased(writer, client.number() * 100);
    }
}

TEST_F(BurnSessionTest, SilentCdrecordIsStopped)
{
    // The recorded write falls silent for 3 s after its first MB.
    silence.cdrecord = 1;
    driveWith("atip-cdr", "toc-blank");
    tools.on("mkisofs", "*", "mkisofs-ok");
    tools.on("cdrecord", "-data", "wodim-write-hang");
    EXPECT_EQ("cdrecord timeout", burn());
    expectReleased(writer, client.number() * 100);
}

TEST_F(BurnSessionTest, NoDiscEndsTheReservation)
{
    emptyDrives();
    EXPECT_EQ("reservation timeout", burn());
    EXPECT_TRUE(tools.runsOf("mkisofs").empty());
    EXPECT_TRUE(tools.runsOf("cdrecord", "-data").empty());
    expectReleased(writer, client.number() * 100);
}

TEST_F(BurnSessionTest, CancelWhileWaitingForTheDisc)
{
    emptyDrives();
    EXPECT_EQ("reservation cancelled", failureWhenCancelled([&] { burnNow(); }));
    expectReleased(writer, client.number() * 100);
}

}  // namespace

namespace {

// wodim finds at its countdown that the disc has no room for a further
// session: the write is made again as a closed disc, from an image made anew.
TEST_F(BurnSessionTest, ADiscWithoutRoomForAnotherSessionIsWrittenClosed)
{
    client.jobOptions.closeCD = 0;
    driveWith("atip-cdr", "toc-blank");
    tools.on("mkisofs", "*", "mkisofs-ok");
    tools.on("cdrecord", "-multi", "wodim-write-nomulti");
    tools.on("cdrecord", "-data", "wodim-write-ok");
    EXPECT_EQ("", burn());
    std::vector<std::string> writes = tools.runsOf("cdrecord", "-data");
    ASSERT_EQ(2u, writes.size());
    EXPECT_NE(std::string::npos, writes[0].find(" -multi ")) << writes[0];
    EXPECT_EQ(std::string::npos, writes[1].find(" -multi ")) << writes[1];
    EXPECT_EQ(2u, tools.runsOf("mkisofs").size());
    EXPECT_EQ(1, client.jobOptions.closeCD);
    expectReleased(writer, client.number() * 100);
}

}  // namespace
