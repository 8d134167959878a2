// What a line from the client does to a waiting job: the accept commands in
// any case, the accepted key, going offline, cancel, lines for another
// writer, and what is kept for the command loop.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "BurnTestSupport.h"
#include "base/InputStream.h"
#include "base/Thread.h"
#include "burn/BurnControl.h"
#include "burn/EngineContext.h"
#include "burn/JobRecording.h"
#include "burn/WriterStatus.h"

namespace {

// The recording channel with a real client socket on the calling thread.
struct ClientLine : burntest::RecordingChannel {
    int fds[2] = {-1, -1};
    std::unique_ptr<InputStream> stream;
    int owner = currentThreadId();
    bool offline = false;

    ClientLine()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        stream = std::make_unique<InputStream>(fds[0], 4096);
    }
    ~ClientLine() override
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    InputStream* input() override { return stream.get(); }
    int ownerThread() const override { return owner; }
    void stopSending() override { offline = true; }
    bool send(const std::string& line)
    {
        std::string text = line + "\n";
        return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
};

}  // namespace

TEST(BurnControl, LinesDuringAWait)
{
    struct Case {
        const char* line;
        bool cancels;
        const char* kept;  // what the command loop runs afterwards
    } cases[] = {
        {"SETACCEPTEMPTYCD", false, ""},
        {"setacceptwithoutuserid", false, ""},
        {"SetAcceptKey", false, ""},
        {"cancel", true, "cancel\n"},
        {"getSessionInfo x", true, "getSessionInfo x\n"},
    };
    for (const Case& c : cases) {
        ClientLine client;
        client.jobOptions.rejectEmptyCD = 1;
        client.jobOptions.rejectWithoutUserID = 1;
        ASSERT_TRUE(client.send(c.line));
        EXPECT_EQ(burnControl().filterCancel(client, true), c.cancels) << c.line;
        EXPECT_EQ(client.kept, c.kept) << c.line;
        if (std::string(c.line) == "SETACCEPTEMPTYCD") {
            EXPECT_EQ(client.jobOptions.rejectEmptyCD, 0);
        }
        if (std::string(c.line) == "setacceptwithoutuserid") {
            EXPECT_EQ(client.jobOptions.rejectWithoutUserID, 0);
        }
        if (std::string(c.line) == "SetAcceptKey") {
            EXPECT_EQ(client.jobOptions.acceptKey, "default");
        }
    }
}

TEST(BurnControl, AcceptedKeyOfflineAndNoLine)
{
    ClientLine client;
    ASSERT_TRUE(client.send("setAcceptKey2 " + std::string(40, 'k')));
    EXPECT_FALSE(burnControl().filterCancel(client, true));
    EXPECT_EQ(client.jobOptions.acceptKey, std::string(32, 'k').c_str());

    ASSERT_TRUE(client.send("setBurnOffline"));
    EXPECT_FALSE(burnControl().filterCancel(client, true));
    EXPECT_TRUE(client.offline);
    EXPECT_EQ(client.jobOptions.burnOffline, 1);

    // Without a waiting line nothing is read; a closed client cancels.
    EXPECT_FALSE(burnControl().filterCancel(client, false));
    ::shutdown(client.fds[1], SHUT_WR);
    EXPECT_TRUE(burnControl().filterCancel(client, true));
}

TEST(BurnControl, LineForAnotherWriterGoesToItsSlot)
{
    ClientLine client;
    burntest::RecordingChannel stranger;
    // Writer 3 (the number its status lines carry) works for this
    // connection, writer 4 for another one.
    WriterStatus& mine = writerStatus().slot(3);
    WriterStatus& theirs = writerStatus().slot(4);
    mine.reset();
    mine.connection = &client;
    mine.owner = currentThreadId() + 1;
    mine.state = writerReserved;
    theirs.reset();
    theirs.connection = &stranger;
    theirs.owner = currentThreadId() + 2;
    theirs.state = writerReserved;

    ASSERT_TRUE(client.send("W3 cancel"));
    // The calling thread holds no writer: the line is handed over, nothing cancels.
    EXPECT_FALSE(burnControl().filterCancel(client, true));
    EXPECT_EQ(mine.pendingCommand.take(), "W3 cancel\n");
    EXPECT_EQ(client.kept, "");

    // Another connection's writer, a free one and a number outside the
    // writers: nothing is handed over and nothing cancels; the command loop
    // answers the line afterwards.
    for (const char* line : {"W4 cancel", "W5 cancel", "W77 cancel"}) {
        client.kept.clear();
        ASSERT_TRUE(client.send(line));
        EXPECT_FALSE(burnControl().filterCancel(client, true)) << line;
        EXPECT_EQ(client.kept, std::string(line) + "\n") << line;
    }
    EXPECT_EQ(theirs.pendingCommand.take(), "");
    EXPECT_EQ(writerStatus().slot(5).pendingCommand.take(), "");

    // A freed writer forgets a line it never took.
    mine.pendingCommand.set("W3 cancel\n");
    freeWriterSlot(serverEngineContext(), 3);
    EXPECT_EQ(mine.pendingCommand.take(), "");
    mine.reset();
    theirs.reset();
}

TEST(BurnControl, CancelDuringAVerification)
{
    ClientLine client;
    EXPECT_FALSE(burnControl().isCommandCancelled(client));  // nothing waiting: at once
    ASSERT_TRUE(client.send("noop"));
    // Give the line time to arrive; the poll itself does not wait.
    for (int i = 0; i < 100 && !client.stream->available(10);)
        ++i;
    EXPECT_FALSE(burnControl().isCommandCancelled(client));
    EXPECT_EQ(client.kept, "noop");
    ASSERT_TRUE(client.send("CANCEL"));
    for (int i = 0; i < 100 && !client.stream->available(10);)
        ++i;
    EXPECT_TRUE(burnControl().isCommandCancelled(client));
}
